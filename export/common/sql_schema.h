#pragma once
// The tables and indexes the SQL targets create: column types, NOT NULL, DEFAULT, CHECK, the
// primary key and the secondary indexes.
#include <string>
#include <vector>

#include "export/common/dialect.h"
#include "export/common/structure.h"
#include "export/writer.h"

namespace exporter {

// The column type of a field; `sole_integer_key`: an AutoIncrement field that is the whole key
// and never blank (SQLite's rowid).
std::string column_type(const paradox::Field& f, Dialect d, bool sole_integer_key);

// True when SQLite's rowid stands for the key: an AutoIncrement field, the whole key, never blank.
bool sqlite_rowid_key(const ExportTable& t);

// CREATE TABLE with columns, NOT NULL, DEFAULT, CHECK and the primary key (named key_name in
// PostgreSQL, its identity sequences sequence_name); none when the key has blanks. In
// PostgreSQL an AutoIncrement field with blanks gets a sequence of its own instead of being an
// identity: then the text is three statements separated by ";\n" (CREATE SEQUENCE, CREATE
// TABLE, ALTER SEQUENCE ... OWNED BY). `text` converts the texts of defaults.
std::string create_table_sql(const ExportTable& t, Dialect d, const Utf8Text& text);
// The clause "CONSTRAINT n FOREIGN KEY (a, b) REFERENCES m (x, y)"; PostgreSQL's is
// DEFERRABLE, so that rows loaded later into the tables may come in any order of tables.
std::string foreign_key_clause(const ForeignKey& fk, Dialect d);

// One CREATE [UNIQUE] INDEX statement per secondary index, after the unique index of a key
// with blanks.
std::vector<std::string> create_index_sql(const ExportTable& t, Dialect d);

}  // namespace exporter
