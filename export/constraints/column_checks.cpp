/*
 * Finds which column checks the stored records break, and passes a table on without those checks.
 * find_broken_checks makes one pass over the records and returns a tally for each column with a
 * broken check. That list goes to CheckDropper through drop_next, which has to be called before
 * the begin_table it is meant for. Rows and the other forwarded calls reach the inner writer
 * unchanged.
 */
#include "export/constraints/column_checks.h"

#include <cstdlib>

#include "export/common/export_error.h"
#include "paradox/blob_file.h"
#include "paradox/error.h"
#include "paradox/record_reader.h"

namespace exporter {
namespace {

using paradox::FieldValue;
using paradox::ValueKind;

// -1, 0, 1 as `a` is below, equal to or above `b`, both values of one field type.
int compare(const FieldValue& a, const FieldValue& b) {
    switch (a.kind) {
        case ValueKind::Real: return a.real < b.real ? -1 : a.real > b.real ? 1 : 0;
        case ValueKind::Decimal: {
            // As SQLite compares BCD values, which it keeps as text: as doubles.
            const double x = std::strtod(a.bytes.c_str(), nullptr), y = std::strtod(b.bytes.c_str(), nullptr);
            // As numbers "9" is below "10", though as strings it would sort above it.
            return x < y ? -1 : x > y ? 1 : 0;
        }
        default: return a.integer < b.integer ? -1 : a.integer > b.integer ? 1 : 0;
    }
}

}  // namespace

std::vector<BrokenCheck> find_broken_checks(const paradox::OpenedTable& opened, const ExportTable& structure) {
    std::vector<BrokenCheck> broken;
    std::vector<std::size_t> checked;
    for (std::size_t i = 0; i < structure.columns.size(); ++i) {
        const ExportColumn& c = structure.columns[i];
        if (c.required || c.minimum || c.maximum) checked.push_back(i);
    }
    if (checked.empty()) return broken;
    // One tally for each column, indexed like structure.columns; the same index is used as the
    // field number in the record.
    std::vector<BrokenCheck> found(structure.columns.size());
    const auto& header = opened.header;
    paradox::RecordReader reader(opened.files.db, header);
    std::span<const std::uint8_t> record;
    std::uint64_t n = 0;
    while (true) {
        try {
            if (!reader.next(record)) break;
        } catch (const paradox::Error& e) {
            throw ExportError{e.what()};
        }
        // Counted before the fields are looked at, so messages and first_record are 1-based.
        ++n;
        for (std::size_t i : checked) {
            const ExportColumn& c = structure.columns[i];
            const int field = static_cast<int>(i);
            FieldValue v;
            try {
                v = paradox::decode_field(header, field, record);
                // A blob kept in the .MB reads as NULL from the record alone.
                if (v.kind == ValueKind::Null && paradox::is_blob_type(c.field.type) &&
                    paradox::blob_reference(header, field, record).length > 0)
                    continue;
            } catch (const paradox::Error& e) {
                throw ExportError{opened.files.db.string() + ": record " + std::to_string(n) + ", field " + std::to_string(i + 1) +
                                  ": " + e.detail()};
            }
            BrokenCheck& b = found[i];
            // A NULL can break only the required check, never a limit. With a minimum of 10 and a
            // maximum of 20, a value of 25 sets `over` alone, and 10 and 20 themselves pass.
            const bool blank = v.kind == ValueKind::Null;
            const bool under = !blank && c.minimum && compare(v, *c.minimum) < 0;
            const bool over = !blank && c.maximum && compare(v, *c.maximum) > 0;
            if (!(blank && c.required) && !under && !over) continue;
            // The flags gather over all records, while a record counts once for a column even if
            // it is both under and over, as 15 is with a minimum of 20 and a maximum of 10.
            b.required = b.required || (blank && c.required);
            b.minimum = b.minimum || under;
            b.maximum = b.maximum || over;
            if (b.records++ == 0) b.first_record = n;
        }
    }
    for (std::size_t i = 0; i < found.size(); ++i) {
        if (found[i].records == 0) continue;
        found[i].column = static_cast<int>(i);
        broken.push_back(found[i]);
    }
    return broken;
}

void CheckDropper::begin_table(const ExportTable& t, const Utf8Text& text) {
    if (broken_.empty()) {
        inner_->begin_table(t, text);
        return;
    }
    // The caller's structure is const, so the checks are taken off a copy. Each copy has its own
    // allocation: a reference the inner writer holds stays valid when tables_ grows.
    auto copy = std::make_unique<ExportTable>(t);
    for (const BrokenCheck& b : broken_) {
        ExportColumn& c = copy->columns.at(static_cast<std::size_t>(b.column));
        if (b.required) c.required = false;
        if (b.minimum) c.minimum.reset();
        if (b.maximum) c.maximum.reset();
    }
    // The list serves one table; the next one passes unchanged unless drop_next is called again.
    broken_.clear();
    tables_.push_back(std::move(copy));
    inner_->begin_table(*tables_.back(), text);
}

}  // namespace exporter
