#pragma once
// Names in the databases: quoting, how each database compares them, and the check that no two
// names of an export collide.
#include <string>
#include <unordered_map>

#include "export/common/dialect.h"
#include "export/common/structure.h"

namespace exporter {

// A name quoted for the dialect ("a""b").
std::string quote_name(const std::string& name);
// The name as the dialect compares names: SQLite ignores ASCII case, PostgreSQL keeps the
// first 63 bytes.
std::string name_key(const std::string& name, Dialect d);
// The index's name in the database: "<table>_<index>".
std::string index_name(const ExportTable& t, const ExportIndex& i);

// Checks that no two columns of the table, and no two tables or indexes of the whole export
// (`taken`: keys of the names already used, with what uses them), collide. Throws
// ExportError naming both places. Adds the table's names to `taken`.
void check_names(const ExportTable& t, Dialect d, std::unordered_map<std::string, std::string>& taken);

}  // namespace exporter
