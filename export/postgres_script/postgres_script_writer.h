#pragma once
// The PostgreSQL script target: SQL text for psql, DDL and COPY blocks.
#include <memory>
#include <string>

#include "export/writer.h"

namespace exporter {

// SQL text on standard output (`path` empty) or in `path` (made under a temporary name, put in
// place at the end, never over a file that appeared meanwhile; an existing file needs `force`).
// The script sets psql's ON_ERROR_STOP itself and is one transaction, which a script cut short
// cannot commit: loaded with psql -f or psql -1 it loads whole or changes nothing. Each table
// is a savepoint, rolled back where pdx could not finish the table. With `force` each table is
// dropped first when the database has it (never what depends on it). Throws TargetError when
// the file cannot be made or written.
// With a `schema` the tables go into it, made when missing. With `data_only` no table is made:
// each table's rows go into its table in the database, and the script stops before them unless
// that table has the export's columns in order.
std::unique_ptr<ExportWriter> make_postgres_script_writer(const std::string& path, bool force, const std::string& schema = "",
                                                          bool data_only = false);

}  // namespace exporter
