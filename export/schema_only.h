#pragma once
// An export of the structure alone.
#include <memory>

#include "export/writer.h"

namespace exporter {

// A writer that gives `inner` every table, its end and the finish, but no row: the tables and
// their indexes are made empty (a CSV file holds its header line only).
std::unique_ptr<ExportWriter> schema_only(std::unique_ptr<ExportWriter> inner);

}  // namespace exporter
