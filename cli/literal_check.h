#pragma once
// Names that will not survive as C++ string literals.
#include <string>
#include <vector>

#include "generator/table_definition.h"

namespace cli {

// One line per name of the structure (the table name, field names, index
// names and field lists) that holds a double quote, a backslash or a control
// character: the listing writes names as they are, and such a name breaks or
// changes the string literal it stands in.
std::vector<std::string> literal_warnings(const AnsiString& table_name, TableDefinition& definition);

}  // namespace cli
