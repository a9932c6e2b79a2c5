/*
 * Checks referential-integrity rules against the rows as they pass to an inner writer, and issues
 * foreign keys for those that hold. The constructor files the rules by table and notes which field
 * lists of each master they refer to. Between begin_table and end_table, row collects referring
 * values and master keys, both encoded by append_value so that they compare as plain strings. Only
 * finish compares what is left, when the key sets are complete, so tables may come in any order.
 * Rules that fail go to the warn or loss callback instead.
 */
#include "export/constraints/foreign_keys.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <unordered_set>

#include "export/common/export_error.h"
#include "export/common/names.h"
#include "export/common/value_text.h"

namespace exporter {
namespace {

using paradox::ValueKind;

// How many offending records a message names; the others are only counted.
constexpr std::size_t kShownRecords = 5;

// Folds ASCII letters only, so the bytes of other UTF-8 characters stay as they are. Keys of
// tables_ and lookups in it both go through here and have to agree.
std::string lowered(const std::string& s) {
    std::string out = s;
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// The master's table name in a rule: its file name without a folder or the .db ending.
std::string master_name(const std::string& file) {
    // C:\DATA\Customer.DB gives Customer. The size test keeps a name that is nothing but .db from
    // becoming empty.
    std::string name = file.substr(file.find_last_of("/\\:") == std::string::npos ? 0 : file.find_last_of("/\\:") + 1);
    if (name.size() > 3 && lowered(name.substr(name.size() - 3)) == ".db") name.resize(name.size() - 3);
    return name;
}

// The value as the databases compare it: equal values, equal bytes.
void append_value(std::string& out, const Cell& c) {
    // The kind comes first, so values of different kinds never match, and shown can tell how to
    // read what follows.
    out += static_cast<char>(c.kind);
    switch (c.kind) {
        case ValueKind::Real: {
            // Equal reals can differ in their bits: -0.0 is stored as 0.0, and every NaN as one
            // bit pattern.
            double r = c.real == 0 ? 0.0 : c.real;
            if (std::isnan(r)) r = std::numeric_limits<double>::quiet_NaN();
            const auto bits = std::bit_cast<std::uint64_t>(r);
            out.append(reinterpret_cast<const char*>(&bits), sizeof bits);
            return;
        }
        case ValueKind::Integer:
        case ValueKind::Boolean:
            out.append(reinterpret_cast<const char*>(&c.integer), sizeof c.integer);
            return;
        default: {
            // The length keeps neighbouring values apart; without it "ab", "c" and "a", "bc" would
            // both read abc.
            const auto n = static_cast<std::uint32_t>(c.text.size());
            out.append(reinterpret_cast<const char*>(&n), sizeof n);
            out += c.text;
        }
    }
}

// The values append_value wrote, for a message: "CustNo 1351, Name \"x\"".
std::string shown(const std::string& tuple, const std::vector<std::string>& names) {
    // Walks the tuple in the layout append_value writes, so a change to one needs the same change
    // in the other. The names have to come in the order of the fields the tuple was built from.
    std::string out;
    std::size_t at = 0;
    for (const std::string& name : names) {
        if (at >= tuple.size()) break;
        const auto kind = static_cast<ValueKind>(tuple[at++]);
        out += (out.empty() ? "" : ", ") + name + " ";
        if (kind == ValueKind::Integer || kind == ValueKind::Boolean || kind == ValueKind::Real) {
            std::int64_t integer = 0;
            // Integers and reals both take eight bytes, so one read serves both and a real is
            // recovered from the bits. The copy is needed because the position in the string may
            // not be aligned.
            std::memcpy(&integer, tuple.data() + at, sizeof integer);
            at += sizeof integer;
            if (kind == ValueKind::Real) out += real_text(std::bit_cast<double>(integer));
            else if (kind == ValueKind::Boolean) out += integer ? "true" : "false";
            else out += std::to_string(integer);
            continue;
        }
        std::uint32_t n = 0;
        std::memcpy(&n, tuple.data() + at, sizeof n);
        at += sizeof n;
        const std::string text = tuple.substr(at, n);
        at += n;
        out += kind == ValueKind::Bytes ? "(" + std::to_string(n) + " bytes)" : "\"" + text + "\"";
    }
    return out;
}

// Field types whose values the databases compare as one: the same type, or two whole-number
// types (a Long referring to an AutoIncrement key, the usual pairing).
bool comparable(std::uint8_t a, std::uint8_t b) {
    const auto whole = [](std::uint8_t t) { return t == paradox::kShort || t == paradox::kLong || t == paradox::kAutoIncrement; };
    return a == b || (whole(a) && whole(b));
}

// The values of `fields` in `cells` as append_value writes them, into `tuple`; false where a
// field is NULL (it refers to nothing) or not there.
bool values_of(const std::vector<int>& fields, const std::vector<Cell>& cells, std::string& tuple) {
    // Cleared first so that callers can reuse one string. After a false result it may hold the
    // leading values only and must not be used.
    tuple.clear();
    for (int f : fields) {
        if (f < 0 || static_cast<std::size_t>(f) >= cells.size() || cells[static_cast<std::size_t>(f)].kind == ValueKind::Null)
            return false;
        append_value(tuple, cells[static_cast<std::size_t>(f)]);
    }
    return true;
}

// One rule of a table being exported, with the references its records make.
struct Rule {
    // Its `fields` are 0-based positions in the referring table, negative where the field is gone;
    // its own `master_fields` are 1-based.
    paradox::ReferenceRule stored;
    std::string name;    // UTF-8
    std::string master;  // the master's name in the export, lower case
    std::vector<int> master_fields;  // 0-based
    // Values and record number of the references to check; only those the master lacks when
    // the master went across before the table (its keys are known then).
    std::vector<std::pair<std::string, std::uint64_t>> references;
    // Points into the master's Table::keys, or is null while that set is not complete. Map nodes
    // do not move, so the pointer survives later insertions.
    const std::unordered_set<std::string>* known_keys = nullptr;
};

// There is an entry for each table that has rules and for each master they name, even if that
// master is never exported.
struct Table {
    std::string val_file;
    std::vector<Rule> rules;
    // The master field lists other tables' rules refer to, with the values the rows hold there.
    std::map<std::vector<int>, std::unordered_set<std::string>> keys;
    // A copy, as finish needs it after the caller's structure may be gone. It stays empty for a
    // table that was aborted or never came, and so tells whether a foreign key can involve the
    // table.
    std::optional<ExportTable> written;  // the structure, once the table went across
};

class ForeignKeys : public ExportWriter {
public:
    // Plan entries whose names differ only in ASCII case share one Table. The last loop creates
    // the masters' entries and empty key sets, which the later keys.at calls rely on; inserting
    // into a std::map does not disturb the loop running over it.
    ForeignKeys(std::unique_ptr<ExportWriter> inner, std::vector<TableRules> plan, TableMessage warn, TableMessage loss)
        : inner_(std::move(inner)), warn_(std::move(warn)), loss_(std::move(loss)) {
        for (TableRules& p : plan) {
            Table& t = tables_[lowered(p.table)];
            t.val_file = p.val_file;
            for (paradox::ReferenceRule& r : p.rules) {
                Rule rule;
                // The stored rule is moved from last, after its master's name and fields have been
                // read. Field numbers go from 1-based to 0-based here.
                rule.master = lowered(master_name(r.master_file));
                for (int m : r.master_fields) rule.master_fields.push_back(m - 1);
                rule.stored = std::move(r);
                t.rules.push_back(std::move(rule));
            }
        }
        // Each master keeps the values of the fields the rules refer to.
        for (auto& [name, t] : tables_)
            for (const Rule& r : t.rules) tables_[r.master].keys[r.master_fields];
    }

    void begin_table(const ExportTable& t, const Utf8Text& text) override {
        inner_->begin_table(t, text);
        const auto it = tables_.find(lowered(t.name));
        // Null for a table that neither has rules nor is referred to; its rows are then only
        // passed on.
        current_ = it == tables_.end() ? nullptr : &it->second;
        records_ = 0;
        if (!current_) return;
        // Only the address is kept, so the structure has to live until end_table copies it.
        structure_ = &t;
        for (Rule& r : current_->rules) {
            try {
                r.name = text(r.stored.name, "the rule's name");
            } catch (const ExportError&) {
                // A name that cannot be converted does not cost the rule; make_keys derives
                // another for an empty one.
                r.name.clear();
            }
            r.references.clear();
            const auto m = tables_.find(r.master);
            // A table that refers to itself is left out, since a row may refer to a key that comes
            // in a later row. Its references are all kept until finish.
            r.known_keys = m != tables_.end() && m->second.written && &m->second != current_ ? &m->second.keys.at(r.master_fields)
                                                                                              : nullptr;
        }
        for (auto& [fields, values] : current_->keys) values.clear();
    }

    void row(const std::vector<Cell>& cells) override {
        inner_->row(cells);
        ++records_;
        if (!current_) return;
        // If the master went first and holds 1 and 2, a reference to 2 is dropped at once and one
        // to 3 is kept. If the master is still to come, both are kept.
        std::string tuple;
        for (Rule& r : current_->rules)
            if (values_of(r.stored.fields, cells, tuple) && !(r.known_keys && r.known_keys->count(tuple)))
                r.references.emplace_back(tuple, records_);
        // A row with NULL in one of these fields adds no key, and repeated values are stored once.
        for (auto& [fields, values] : current_->keys)
            if (values_of(fields, cells, tuple)) values.insert(tuple);
    }

    // The inner writer goes first: if it throws, `written` is not set and the table does not count
    // as exported.
    void end_table(const TableEnd& end) override {
        inner_->end_table(end);
        if (current_) current_->written = *structure_;
        current_ = nullptr;
    }

    // Values of rows that were given up must not serve as keys or be reported as references.
    void abort_table() override {
        inner_->abort_table();
        if (current_) {
            for (Rule& r : current_->rules) r.references.clear();
            for (auto& [fields, values] : current_->keys) values.clear();
        }
        current_ = nullptr;
    }

    // Foreign keys have to reach the inner writer before its own finish. None are made when no
    // table was written.
    void finish(int tables_written) override {
        if (tables_written > 0)
            for (auto& [name, t] : tables_)
                if (t.written) make_keys(t);
        inner_->finish(tables_written);
    }

    std::vector<std::string> reserved_names() const override { return inner_->reserved_names(); }
    bool keeps_constraints() const override { return inner_->keeps_constraints(); }

private:
    // Tests each rule from cheap to costly: master written, fields usable, whole key, then the
    // collected references. The first failure gives one message and moves on to the next rule.
    void make_keys(Table& t) {
        const ExportTable& table = *t.written;
        std::set<std::string> used;  // constraint names of the table, as the databases compare them
        // These names are set aside before any rule gets one, the check names for every column
        // whether it has a check or not.
        used.insert(name_key(table.name + "_pkey", Dialect::Sqlite));
        for (const auto& c : table.columns) used.insert(name_key(table.name + "_" + c.name + "_check", Dialect::Sqlite));
        for (Rule& r : t.rules) {
            const std::string what = "warning: " + t.val_file + ": the referential-integrity rule \"" + r.name + "\"";
            const auto m = tables_.find(r.master);
            if (m == tables_.end() || !m->second.written) {
                warn_(table.name, what + " refers to " + r.stored.master_file + ", which this export does not hold; no foreign key");
                continue;
            }
            const ExportTable& master = *m->second.written;
            std::string problem;
            // Stops at the first problem. The rule's fields, field names and master fields are
            // read in parallel, so position i has to mean the same pair in each.
            for (std::size_t i = 0; i < r.stored.fields.size() && problem.empty(); ++i) {
                // `mf` is 0-based and the message adds 1 back: field 5 of a master with 3 columns
                // has mf 4 and is reported as field 5.
                const int f = r.stored.fields[i], mf = r.master_fields[i];
                if (f < 0) problem = "names the field \"" + r.stored.field_names[i] + "\", which the table no longer has";
                else if (mf < 0 || static_cast<std::size_t>(mf) >= master.columns.size())
                    problem = "names field " + std::to_string(mf + 1) + " of " + master.name + ", which has " +
                              std::to_string(master.columns.size());
                else if (!comparable(table.columns[static_cast<std::size_t>(f)].field.type,
                                     master.columns[static_cast<std::size_t>(mf)].field.type))
                    problem = "pairs \"" + table.columns[static_cast<std::size_t>(f)].name + "\" with \"" +
                              master.columns[static_cast<std::size_t>(mf)].name + "\" of " + master.name + ", a field of another type";
            }
            if (problem.empty()) {
                // The key is the master's first key_fields columns. Sorting a copy lets a rule
                // list them in any order: 1, 0 matches a two-field key, while 0 alone or 0, 0 does
                // not. The rule's own order is kept for the pairing below.
                std::vector<int> sorted = r.master_fields, key;
                std::sort(sorted.begin(), sorted.end());
                for (int k = 0; k < master.key_fields; ++k) key.push_back(k);
                if (sorted != key) problem = "does not refer to the whole key of " + master.name;
            }
            if (!problem.empty()) {
                warn_(table.name, what + " " + problem + "; no foreign key");
                continue;
            }
            const auto& keys = m->second.keys.at(r.master_fields);
            std::vector<std::string> names;
            for (int f : r.stored.fields) names.push_back(table.columns[static_cast<std::size_t>(f)].name);
            std::vector<std::uint64_t> missing;
            std::vector<std::string> named;
            for (const auto& [values, record] : r.references) {
                // References collected before the master's keys were known have not been tested
                // yet, so all are looked up here.
                if (keys.count(values)) continue;
                missing.push_back(record);
                if (named.size() < kShownRecords)
                    named.push_back("record " + std::to_string(record) + " (" + shown(values, names) + ")");
            }
            // One unmatched record is enough to give up the foreign key.
            if (!missing.empty()) {
                std::string list;
                for (const auto& n : named) list += (list.empty() ? "" : ", ") + n;
                // With 7 missing, five are named and the list ends in "and 2 more".
                if (missing.size() > named.size()) list += " and " + std::to_string(missing.size() - named.size()) + " more";
                loss_(table.name, what + " is not made a foreign key: " + std::to_string(missing.size()) + " records of " + table.file +
                      " refer to keys that " + master.name + " does not hold: " + list);
                continue;
            }
            ForeignKey fk;
            fk.table = table.name;
            fk.master = master.name;
            // Both lists are filled in the rule's order, so columns[i] refers to
            // master_columns[i].
            for (std::size_t i = 0; i < r.stored.fields.size(); ++i) {
                fk.columns.push_back(table.columns[static_cast<std::size_t>(r.stored.fields[i])].name);
                fk.master_columns.push_back(master.columns[static_cast<std::size_t>(r.master_fields[i])].name);
            }
            // The rule's own name where it is free and whole; "<table>_fkey<n>" otherwise.
            fk.name = r.name;
            // The limit is in bytes, so a name with accented letters reaches it sooner. If the
            // rule's name fails, fkey1, fkey2 and so on are tried until one is free.
            for (int n = 1; fk.name.empty() || fk.name.size() > kPostgresNameBytes || used.count(name_key(fk.name, Dialect::Sqlite)); ++n)
                fk.name = derived_name(table.name, "fkey" + std::to_string(n), Dialect::Postgres);
            // Keeps a later rule of the same table from taking this name.
            used.insert(name_key(fk.name, Dialect::Sqlite));
            inner_->foreign_key(fk);
        }
    }

    std::unique_ptr<ExportWriter> inner_;
    TableMessage warn_, loss_;
    std::map<std::string, Table> tables_;  // by the export's name, lower case
    // Points into tables_ between begin_table and end_table or abort_table.
    Table* current_ = nullptr;
    const ExportTable* structure_ = nullptr;
    std::uint64_t records_ = 0;
};

}  // namespace

std::unique_ptr<ExportWriter> foreign_keys(std::unique_ptr<ExportWriter> inner, std::vector<TableRules> plan, TableMessage warn,
                                           TableMessage loss) {
    return std::make_unique<ForeignKeys>(std::move(inner), std::move(plan), std::move(warn), std::move(loss));
}

}  // namespace exporter
