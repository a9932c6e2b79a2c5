#pragma once
// What every export target implements: a table begun, its rows, its end; and the result put in
// place once every table was tried.
#include <cstdint>
#include <string>
#include <vector>

#include "export/common/structure.h"
#include "export/common/text.h"
#include "paradox/field_value.h"

namespace exporter {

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
    // Throws TargetError naming the target when it cannot.
    virtual void finish(int tables_written) = 0;
};

}  // namespace exporter
