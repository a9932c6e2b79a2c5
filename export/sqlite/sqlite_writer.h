#pragma once
// The SQLite target: a database file written through libsqlite3.
#include <memory>
#include <string>

#include "export/writer.h"

namespace exporter {

// The database file `path`, made under a temporary name beside it and put in place at the
// end, never over a file that appeared meanwhile. An existing file needs `force`: it must be an
// SQLite database (or empty), and keeps every table the export does not write; those it does
// write are replaced (a table with triggers stops the export). The file is held locked while
// the export runs, so that two exports into one file take turns. A write error of the file
// (disk full, I/O, a size limit) is a TargetError, and nothing is put in place. Throws
// TargetError when the file cannot be made or is refused.
// With `data_only` the file must exist, and each table's rows go into its table there, whose
// columns are checked first (an ExportError for the table when it is missing or they differ).
std::unique_ptr<ExportWriter> make_sqlite_writer(const std::string& path, bool force, bool data_only = false);

}  // namespace exporter
