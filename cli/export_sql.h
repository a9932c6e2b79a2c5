#pragma once
// How a Paradox table's structure and values are written for SQLite and PostgreSQL: column
// types, constraints, indexes, quoted names and value texts.
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "paradox/field_value.h"
#include "paradox/table_files.h"

namespace cli {

enum class Dialect { Sqlite, Postgres };

// Thrown when a table cannot be exported; the message names the table and the place.
struct ExportError {
    std::string message;
};

// Text in a table's code page to UTF-8, a byte table for single-byte code pages.
class Utf8Text {
public:
    explicit Utf8Text(int codepage);
    // Throws ExportError naming `what` when the bytes are no text of the code page.
    std::string operator()(const std::string& bytes, const std::string& what) const;

private:
    int codepage_;
    bool single_byte_ = false;
    std::vector<std::string> table_;  // 256 entries
};

struct ExportColumn {
    std::string name;  // UTF-8
    paradox::Field field;
    bool required = false;
    std::optional<paradox::FieldValue> default_value, minimum, maximum;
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
};

// The structure of an opened table; names converted with `text`. Validity values that do
// not decode are left out.
ExportTable export_structure(const paradox::OpenedTable& t, const std::string& name, const Utf8Text& text);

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

std::string column_type(const paradox::Field& f, Dialect d, bool sole_integer_key);

// CREATE TABLE with columns, NOT NULL, DEFAULT, CHECK and the primary key; `text` converts
// the texts of defaults.
std::string create_table_sql(const ExportTable& t, Dialect d, const Utf8Text& text);
// One CREATE [UNIQUE] INDEX statement per secondary index.
std::vector<std::string> create_index_sql(const ExportTable& t, Dialect d);

// ISO dates and times. The year is astronomical for SQLite ("0000-12-31", "-0044-03-15");
// PostgreSQL gets "0001-12-31 BC". Throws ExportError for years outside -4712..9999.
std::string date_text(std::int64_t day, Dialect d);
std::string time_text(std::int64_t ms);
std::string timestamp_text(std::int64_t ms, Dialect d);
// The shortest decimal that reads back to the same double ("Infinity", "-Infinity", "NaN").
std::string real_text(double v);

// A value as an SQL literal for DEFAULT and CHECK (text converted with `text`).
std::string sql_literal(const paradox::FieldValue& v, const paradox::Field& f, Dialect d, const Utf8Text& text);

}  // namespace cli
