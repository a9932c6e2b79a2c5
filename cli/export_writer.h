#pragma once
// Where pdx export writes: an SQLite database file, or SQL text for PostgreSQL's psql.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "cli/export_sql.h"

namespace cli {

// One value of a row, ready for the database: text in UTF-8.
struct Cell {
    paradox::ValueKind kind = paradox::ValueKind::Null;
    std::int64_t integer = 0;
    double real = 0;
    std::string text;  // Text (UTF-8), Decimal, Bytes (raw)
};

class ExportWriter {
public:
    virtual ~ExportWriter() = default;
    // Starts the table's transaction and creates it.
    virtual void begin_table(const ExportTable& t, const Utf8Text& text) = 0;
    // One row, a cell per column. Throws ExportError when the database refuses it.
    virtual void row(const std::vector<Cell>& cells) = 0;
    // Creates the indexes and commits. Throws ExportError when the database refuses.
    virtual void end_table(std::uint64_t rows) = 0;
    // Rolls the table's transaction back.
    virtual void abort_table() = 0;
    // Puts the result in place once every table was tried; `tables_written` 0 leaves nothing.
    // Throws CommandError when it cannot.
    virtual void finish(int tables_written) = 0;
};

// The database file `path`, made under a temporary name beside it and renamed over it at the
// end. Throws CommandError when it exists and `force` is false, or cannot be made.
std::unique_ptr<ExportWriter> make_sqlite_writer(const std::string& path, bool force);

// SQL text on standard output (`path` empty) or in `path` (made under a temporary name,
// renamed at the end; an existing file needs `force`). With `force` each table is dropped
// first when the database has it.
std::unique_ptr<ExportWriter> make_postgres_writer(const std::string& path, bool force);

}  // namespace cli
