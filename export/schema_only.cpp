/*
 * Stands between the export and the real writer and drops the rows on their way: export_table
 * still reads and checks each record, while the inner writer sees every table begin and end as an
 * empty one.
 */
#include "export/schema_only.h"

namespace exporter {
namespace {

class SchemaOnly : public ExportWriter {
public:
    explicit SchemaOnly(std::unique_ptr<ExportWriter> inner) : inner_(std::move(inner)) {}
    void begin_table(const ExportTable& t, const Utf8Text& text) override { inner_->begin_table(t, text); }
    void row(const std::vector<Cell>&) override {}
    void end_table(const TableEnd& end) override {
        TableEnd empty = end;
        // Only the count is cleared. last_autoincrement stays, so an SQLite table whose last value
        // was 41 is made empty yet hands out 42 next.
        empty.rows = 0;
        inner_->end_table(empty);
    }
    std::vector<std::string> reserved_names() const override { return inner_->reserved_names(); }
    void abort_table() override { inner_->abort_table(); }
    void finish(int tables_written) override { inner_->finish(tables_written); }
    void foreign_key(const ForeignKey& fk) override { inner_->foreign_key(fk); }
    // The inner writer's answer decides whether export_table reports a left-out check or key as a
    // loss.
    bool keeps_constraints() const override { return inner_->keeps_constraints(); }

private:
    std::unique_ptr<ExportWriter> inner_;
};

}  // namespace

std::unique_ptr<ExportWriter> schema_only(std::unique_ptr<ExportWriter> inner) {
    return std::make_unique<SchemaOnly>(std::move(inner));
}

}  // namespace exporter
