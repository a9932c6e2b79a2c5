#pragma once
// A Paradox table's structure as the export sees it: columns with their checks, the key and the
// secondary indexes, names in UTF-8.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "export/common/text.h"
#include "paradox/field_value.h"
#include "paradox/table_files.h"

namespace exporter {

struct ExportColumn {
    std::string name;  // UTF-8
    paradox::Field field;
    bool required = false;
    std::optional<paradox::FieldValue> default_value, minimum, maximum;
    // Set once the records were looked at, for AutoIncrement fields: some record leaves it
    // blank (a PostgreSQL identity column admits no NULL).
    bool holds_blanks = false;
};

struct ExportIndex {
    std::string name;  // UTF-8, as the table names it
    std::vector<int> fields;
    std::vector<bool> descending;
    bool unique = false;
    bool case_insensitive = false;
};

struct ExportTable {
    std::string name;  // UTF-8
    std::string file;  // the data file, for messages
    std::vector<ExportColumn> columns;
    int key_fields = 0;
    std::vector<ExportIndex> indexes;
    int autoincrement_column = -1;  // the first autoincrement field, -1 when none
    std::int64_t autoincrement_counter = 0;  // the header's: the highest value already handed out
    // Set once the records were looked at: some record leaves a key field blank, so the key
    // becomes a unique index (which admits NULL) instead of a primary key.
    bool key_has_blanks = false;
};

// The structure of an opened table; names converted with `text`. Validity values that do
// not decode are left out. Throws ExportError when a name is no text of the code page.
ExportTable export_structure(const paradox::OpenedTable& t, const std::string& name, const Utf8Text& text);

}  // namespace exporter
