#pragma once
// The definition file: a table's structure as JSON, written by hand or by
// `pdx describe --json`.
//
//   {"table": "Parts",
//    "fields": [{"name": "PartNo", "type": 3, "size": 0, "precision": 0, "required": true}],
//    "indexes": [{"name": "ByTitle", "fields": "Title", "options": 10}]}
//
// `type` is an ordinal 0-255 or a type name ("ftInteger"); `options` a byte
// 0-255 or a list of option names ("ixUnique"); `size` and `precision` are
// signed 32-bit. Omitted keys are 0, false or empty; unknown keys are ignored.
// Text is UTF-8 and becomes Windows-1252.
#include <stdexcept>
#include <string>
#include <vector>

#include "generator/table_definition.h"

namespace cli {

struct Definition {
    AnsiString table;
    std::vector<TFieldDef> fields;
    std::vector<TIndexDef> indexes;
};

// Thrown for a definition that cannot be used; what() names the place
// ("line 3, column 5" or "fields[1].type") and the reason.
struct DefinitionError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

Definition parse_definition(const std::string& json_text);

}  // namespace cli
