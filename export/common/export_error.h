#pragma once
// How the export fails.
#include <string>

namespace exporter {

// Thrown when one table cannot be exported; the message names the table's file and the place.
// The export goes on with the next table.
struct ExportError {
    std::string message;
};

// Thrown when the target itself fails (it cannot be made, written or put in place); the
// message names it. Nothing more can be written.
struct TargetError {
    std::string message;
};

}  // namespace exporter
