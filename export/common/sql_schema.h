#pragma once
// The tables and indexes the SQL targets create: column types, NOT NULL, DEFAULT, CHECK, the
// primary key and the secondary indexes.
#include <string>
#include <vector>

#include "export/common/dialect.h"
#include "export/common/structure.h"

namespace exporter {

std::string column_type(const paradox::Field& f, Dialect d, bool sole_integer_key);

// CREATE TABLE with columns, NOT NULL, DEFAULT, CHECK and the primary key; `text` converts
// the texts of defaults.
std::string create_table_sql(const ExportTable& t, Dialect d, const Utf8Text& text);
// One CREATE [UNIQUE] INDEX statement per secondary index.
std::vector<std::string> create_index_sql(const ExportTable& t, Dialect d);

}  // namespace exporter
