#pragma once
// Names in the databases: quoting, how each database compares them, the names of the objects
// the export makes beside each table, and the check that no two of them collide.
#include <string>
#include <unordered_map>

#include "export/common/dialect.h"
#include "export/common/structure.h"

namespace exporter {

// PostgreSQL keeps the first 63 bytes of a name and drops the rest.
constexpr std::size_t kPostgresNameBytes = 63;

// A name quoted for the dialect ("a""b").
std::string quote_name(const std::string& name);
// The name as the dialect compares names: SQLite ignores ASCII case; PostgreSQL compares quoted
// names as they are (names are never longer than it keeps: see check_names).
std::string name_key(const std::string& name, Dialect d);

// The names of the objects made beside a table, "<table>_<suffix>". For PostgreSQL a name that
// would pass 63 bytes keeps its suffix whole and loses the end of the table's part (on a
// character boundary) until it fits.
std::string derived_name(const std::string& table, const std::string& suffix, Dialect d);
// A secondary index: "<table>_<index>".
std::string index_name(const ExportTable& t, const ExportIndex& i, Dialect d);
// The primary key's constraint and index, or the unique index of a key with blanks:
// "<table>_pkey".
std::string key_name(const ExportTable& t, Dialect d);
// The sequence of a PostgreSQL identity column: "<table>_<column>_seq".
std::string sequence_name(const ExportTable& t, int column, Dialect d);

// Checks every name the table makes in the database: its columns among themselves, and its
// table, index, key and sequence names against each other and against `taken` (the keys of
// the names the export used so far, with what uses them). A table or column name PostgreSQL
// would shorten, and a name SQLite keeps for itself ("sqlite_..."), is refused. Throws
// ExportError naming both places; otherwise adds the table's names to `taken`. Call it once
// key_has_blanks is known.
void check_names(const ExportTable& t, Dialect d, std::unordered_map<std::string, std::string>& taken);

}  // namespace exporter
