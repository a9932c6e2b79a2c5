#pragma once
// The SQLite target: a database file written through libsqlite3.
#include <memory>
#include <string>

#include "export/writer.h"

namespace exporter {

// The database file `path`, made under a temporary name beside it and renamed over it at the
// end. Throws TargetError when it exists and `force` is false, or cannot be made.
std::unique_ptr<ExportWriter> make_sqlite_writer(const std::string& path, bool force);

}  // namespace exporter
