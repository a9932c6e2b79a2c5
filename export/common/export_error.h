#pragma once
// How the export fails.
#include <cstdint>
#include <string>

namespace exporter {

// Thrown when one table cannot be exported; the message names the table's file and the place.
// The export goes on with the next table.
struct ExportError {
    std::string message;
    // The row the database refused, counted from 1 in the order the table's rows were given,
    // when a writer that holds rows back found it later; 0: the row being given.
    std::uint64_t row = 0;
};

// Thrown when the target itself fails (it cannot be made, written or put in place); the
// message names it. Nothing more can be written.
struct TargetError {
    std::string message;
};

}  // namespace exporter
