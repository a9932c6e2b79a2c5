#pragma once
// The PostgreSQL script target: SQL text for psql, DDL and COPY blocks.
#include <memory>
#include <string>

#include "export/writer.h"

namespace exporter {

// SQL text on standard output (`path` empty) or in `path` (made under a temporary name,
// renamed at the end; an existing file needs `force`). With `force` each table is dropped
// first when the database has it. Throws TargetError when the file cannot be made or written.
std::unique_ptr<ExportWriter> make_postgres_script_writer(const std::string& path, bool force);

}  // namespace exporter
