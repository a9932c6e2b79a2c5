#pragma once
// The checks of the .VAL that the stored records break: a blank in a required field, a value
// below the minimum or above the maximum. Paradox checks values as they are entered, so a
// check added later may be broken by older records; the databases would refuse those rows.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "export/common/structure.h"
#include "export/writer.h"
#include "paradox/table_files.h"

namespace exporter {

struct BrokenCheck {
    int column = 0;
    bool required = false, minimum = false, maximum = false;  // which of the column's checks
    std::uint64_t records = 0;       // how many records break them
    std::uint64_t first_record = 0;  // the first of them, 1-based
};

// Reads the records of `opened` for the columns of `structure` that have checks (none read
// when no column has one). Throws ExportError naming the place when a record cannot be read.
std::vector<BrokenCheck> find_broken_checks(const paradox::OpenedTable& opened, const ExportTable& structure);

// A writer that passes everything to `inner`, the next table (see drop_next) without the
// checks its records break.
class CheckDropper : public ExportWriter {
public:
    explicit CheckDropper(std::unique_ptr<ExportWriter> inner) : inner_(std::move(inner)) {}
    // The checks the next table begun goes without.
    void drop_next(std::vector<BrokenCheck> broken) { broken_ = std::move(broken); }

    void begin_table(const ExportTable& t, const Utf8Text& text) override;
    void row(const std::vector<Cell>& cells) override { inner_->row(cells); }
    void end_table(const TableEnd& end) override { inner_->end_table(end); }
    void abort_table() override { inner_->abort_table(); }
    void finish(int tables_written) override { inner_->finish(tables_written); }
    std::vector<std::string> reserved_names() const override { return inner_->reserved_names(); }
    void foreign_key(const ForeignKey& fk) override { inner_->foreign_key(fk); }

private:
    std::unique_ptr<ExportWriter> inner_;
    std::vector<BrokenCheck> broken_;
    std::vector<std::unique_ptr<ExportTable>> tables_;  // kept while a writer may hold them
};

}  // namespace exporter
