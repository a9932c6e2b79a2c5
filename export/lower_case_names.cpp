#include "export/lower_case_names.h"

#include <deque>
#include <unordered_map>

#include "export/common/names.h"

namespace exporter {
namespace {

class LowerCaseNames : public ExportWriter {
public:
    LowerCaseNames(std::unique_ptr<ExportWriter> inner, Dialect d) : inner_(std::move(inner)), dialect_(d) {
        for (const std::string& name : inner_->reserved_names())
            taken_.emplace(name_key(name, d), "a name that the export itself uses (\"" + name + "\")");
    }

    void begin_table(const ExportTable& t, const Utf8Text& text) override {
        ExportTable folded = t;
        folded.name = lower_case_name(t.name);
        for (auto& c : folded.columns) c.name = lower_case_name(c.name);
        for (auto& x : folded.indexes) x.name = lower_case_name(x.name);
        check_names(folded, dialect_, taken_);
        // The writer may keep the table it was given until the export ends.
        tables_.push_back(std::move(folded));
        inner_->begin_table(tables_.back(), text);
    }
    void row(const std::vector<Cell>& cells) override { inner_->row(cells); }
    void end_table(const TableEnd& end) override { inner_->end_table(end); }
    std::vector<std::string> reserved_names() const override { return inner_->reserved_names(); }
    bool keeps_constraints() const override { return inner_->keeps_constraints(); }
    void abort_table() override { inner_->abort_table(); }
    void finish(int tables_written) override { inner_->finish(tables_written); }
    void foreign_key(const ForeignKey& fk) override {
        ForeignKey folded = fk;
        folded.name = lower_case_name(fk.name);
        folded.table = lower_case_name(fk.table);
        folded.master = lower_case_name(fk.master);
        for (auto& c : folded.columns) c = lower_case_name(c);
        for (auto& c : folded.master_columns) c = lower_case_name(c);
        inner_->foreign_key(folded);
    }

private:
    std::unique_ptr<ExportWriter> inner_;
    Dialect dialect_;
    std::unordered_map<std::string, std::string> taken_;
    std::deque<ExportTable> tables_;
};

}  // namespace

std::string lower_case_name(const std::string& name) {
    std::string out;
    for (char ch : name) {
        const auto c = static_cast<unsigned char>(ch);
        if (c >= 'A' && c <= 'Z')
            out += static_cast<char>(c - 'A' + 'a');
        else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c >= 0x80)
            out += ch;
        else
            out += '_';
    }
    if (out.empty() || (out[0] >= '0' && out[0] <= '9')) out.insert(out.begin(), '_');
    return out;
}

std::unique_ptr<ExportWriter> lower_case_names(std::unique_ptr<ExportWriter> inner, Dialect dialect) {
    return std::make_unique<LowerCaseNames>(std::move(inner), dialect);
}

}  // namespace exporter
