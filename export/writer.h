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

// How a table ended, once every record went across.
struct TableEnd {
    std::uint64_t rows = 0;
    // Per column: for an AutoIncrement column the last value handed out, the greater of the
    // header's counter and the highest stored value (at least 0, at most 2147483646); 0 for
    // the others.
    std::vector<std::int64_t> last_autoincrement;
};

// The most rows a writer holds back before it writes them.
constexpr std::uint64_t kRowsHeldBack = 64;

// A foreign key between two tables of the export, named as the target names them: the
// table's columns take their values from the master's key columns, pair by pair.
struct ForeignKey {
    std::string name;
    std::string table;
    std::vector<std::string> columns;
    std::string master;
    std::vector<std::string> master_columns;
};

class ExportWriter {
public:
    virtual ~ExportWriter() = default;
    // Starts the table's transaction and creates it.
    virtual void begin_table(const ExportTable& t, const Utf8Text& text) = 0;
    // One row, a cell per column; the cells may change once it returns. A writer may hold up
    // to kRowsHeldBack rows back and write them with a later row or at the table's end. Throws
    // ExportError when the database refuses a row, its `row` set when that is not the one
    // being given.
    virtual void row(const std::vector<Cell>& cells) = 0;
    // Writes the rows held back, creates the indexes, sets the sequences and commits. Throws
    // ExportError when the database refuses (`row` set for a row held back).
    virtual void end_table(const TableEnd& end) = 0;
    // Rolls the table's transaction back.
    virtual void abort_table() = 0;
    // Puts the result in place once every table was tried; `tables_written` 0 leaves nothing.
    // Throws TargetError naming the target when it cannot.
    virtual void finish(int tables_written) = 0;
    // Names the target uses for itself, which no table may take (compared as the target's
    // dialect compares names).
    virtual std::vector<std::string> reserved_names() const { return {}; }
    // Adds a foreign key between two tables that were written, once every table was tried and
    // before finish(); the rows are known to agree with it. A target that keeps no
    // constraints makes none. Throws TargetError when the database refuses.
    virtual void foreign_key(const ForeignKey& fk) { (void)fk; }
    // Whether the target keeps a table's structure beyond its columns' names and values: keys,
    // indexes, required fields, ranges. One that does not (CSV) loses nothing when a key, an
    // index or a check cannot go across as it stands.
    virtual bool keeps_constraints() const { return true; }
};

}  // namespace exporter
