#include "export/table_export.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <filesystem>
#include <memory>
#include <unordered_set>

#include "export/common/export_error.h"
#include "export/common/names.h"
#include "export/common/structure.h"
#include "export/common/value_text.h"
#include "paradox/blob_file.h"
#include "paradox/error.h"
#include "paradox/record.h"
#include "paradox/record_reader.h"

namespace fs = std::filesystem;

namespace exporter {
namespace {

// The largest value an AutoIncrement column (a 32-bit integer) can hand out next.
constexpr std::int64_t kLastAutoincrement = 2147483646;

// Where a record lies in its table's data file.
struct RecordPlace {
    int block = 0, in_block = 0;
    std::uint64_t in_table = 0;
};

// The next record of the table, false after the last one; a file that cannot be read on is
// the table's failure, named as the reader names it.
bool next_record(paradox::RecordReader& reader, std::span<const std::uint8_t>& record) {
    try {
        return reader.next(record);
    } catch (const paradox::Error& e) {
        throw ExportError{e.what()};
    }
}

std::string record_place(const std::string& file, const RecordPlace& at) {
    return file + ": block " + std::to_string(at.block) + ", record " + std::to_string(at.in_block) + " (record " +
           std::to_string(at.in_table) + " of the table)";
}

std::string record_place(const std::string& file, const paradox::RecordReader& reader) {
    return record_place(file, RecordPlace{reader.block(), reader.record_in_block(), reader.records_read()});
}

void append_big_endian(std::string& out, std::uint64_t v) {
    for (int shift = 56; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xFF);
}

// Appends the value as the databases compare it, so that equal values give equal bytes (-0 and
// 0 are one number, text ends at its NUL) and the bytes sort as the values do: numbers by
// value, text byte by byte. Keys joined this way compare field by field.
void append_key_value(std::string& out, const paradox::FieldValue& v) {
    switch (v.kind) {
        case paradox::ValueKind::Real: {
            double r = v.real == 0 ? 0.0 : v.real;
            if (std::isnan(r)) r = std::numeric_limits<double>::quiet_NaN();
            const std::uint64_t bits = std::bit_cast<std::uint64_t>(r);
            append_big_endian(out, (bits >> 63) ? ~bits : bits | (std::uint64_t{1} << 63));
            return;
        }
        case paradox::ValueKind::Text:
        case paradox::ValueKind::Decimal:
        case paradox::ValueKind::Bytes:
            // A 0 byte is written as 00 FF, and the end as 00 00.
            for (char c : v.bytes) {
                out += c;
                if (c == '\0') out += '\xFF';
            }
            out += std::string(2, '\0');
            return;
        default: append_big_endian(out, static_cast<std::uint64_t>(v.integer) ^ (std::uint64_t{1} << 63)); return;
    }
}

// -1, 0 or 1 as the decimal text a is below, equal to or above b ("-12.50", "3").
int compare_decimal(std::string_view a, std::string_view b) {
    const bool na = !a.empty() && a[0] == '-', nb = !b.empty() && b[0] == '-';
    if (na) a.remove_prefix(1);
    if (nb) b.remove_prefix(1);
    auto whole = [](std::string_view s) {
        s = s.substr(0, s.find('.'));
        while (s.size() > 1 && s[0] == '0') s.remove_prefix(1);
        return s;
    };
    auto fraction = [](std::string_view s) {
        const auto dot = s.find('.');
        s = dot == std::string_view::npos ? std::string_view() : s.substr(dot + 1);
        while (!s.empty() && s.back() == '0') s.remove_suffix(1);
        return s;
    };
    const std::string_view wa = whole(a), wb = whole(b), fa = fraction(a), fb = fraction(b);
    const bool zero_a = (wa.empty() || wa == "0") && fa.empty(), zero_b = (wb.empty() || wb == "0") && fb.empty();
    const int sa = zero_a ? 0 : na ? -1 : 1, sb = zero_b ? 0 : nb ? -1 : 1;
    if (sa != sb) return sa < sb ? -1 : 1;
    if (sa == 0) return 0;
    int magnitude = wa.size() != wb.size() ? (wa.size() < wb.size() ? -1 : 1) : wa.compare(wb) < 0 ? -1 : wa.compare(wb) > 0 ? 1 : 0;
    if (magnitude == 0) magnitude = fa.compare(fb) < 0 ? -1 : fa.compare(fb) > 0 ? 1 : 0;
    return sa < 0 ? -magnitude : magnitude;
}

// -1, 0 or 1 as `v` is below, equal to or above the validity value `bound` of the same field;
// NaN lies above every number, as PostgreSQL orders it.
int compare_values(const paradox::FieldValue& v, const paradox::FieldValue& bound) {
    switch (v.kind) {
        case paradox::ValueKind::Real:
            if (std::isnan(v.real)) return std::isnan(bound.real) ? 0 : 1;
            return v.real < bound.real ? -1 : v.real > bound.real ? 1 : 0;
        case paradox::ValueKind::Decimal: return compare_decimal(v.bytes, bound.bytes);
        default: return v.integer < bound.integer ? -1 : v.integer > bound.integer ? 1 : 0;
    }
}

// A value in a message.
std::string value_text(const paradox::FieldValue& v) {
    switch (v.kind) {
        case paradox::ValueKind::Real: return real_text(v.real);
        case paradox::ValueKind::Decimal: return v.bytes;
        case paradox::ValueKind::Date: return date_text(v.integer, Dialect::Sqlite);
        case paradox::ValueKind::Time: return time_text(v.integer);
        case paradox::ValueKind::Timestamp: return timestamp_text(v.integer, Dialect::Sqlite);
        default: return std::to_string(v.integer);
    }
}

// The records that break one validity check of a field: how many, and the first of them.
struct Broken {
    std::uint64_t records = 0;
    std::string first;  // "record N of the table: ..."
};

// One unique secondary index while the records are looked at: a hash of each value seen, until
// a record holds a value whose equality the target decides in a way pdx cannot. Only values
// whose hash two records share are compared whole, in a second pass.
struct UniqueScan {
    bool tracked = false;
    std::vector<std::uint64_t> hashes;
    std::string repeated;     // the place of the first record that repeats a value
    std::string undecidable;  // the place of the first value pdx cannot compare as the target does
};

struct RecordScan {
    std::uint64_t blanks = 0;  // records whose key leaves a field blank
    bool in_order = true;      // false: the keys did not rise from record to record
    // Per column: the records that break its required flag, its minimum, its maximum.
    std::vector<Broken> required, minimum, maximum;
    std::vector<UniqueScan> unique;  // per secondary index of the structure
};

// A decimal text in one form for every way of writing its value: no sign on zero, no leading
// zeros of the whole part, no trailing zeros of the fraction ("-0.0" is "0", "01.50" is "1.5").
std::string canonical_decimal(std::string_view s) {
    const bool negative = !s.empty() && s[0] == '-';
    if (negative || (!s.empty() && s[0] == '+')) s.remove_prefix(1);
    const auto dot = s.find('.');
    std::string_view whole = s.substr(0, dot), fraction = dot == std::string_view::npos ? std::string_view() : s.substr(dot + 1);
    while (!whole.empty() && whole[0] == '0') whole.remove_prefix(1);
    while (!fraction.empty() && fraction.back() == '0') fraction.remove_suffix(1);
    if (whole.empty() && fraction.empty()) return "0";
    std::string out = negative ? "-" : "";
    out += whole.empty() ? std::string_view("0") : whole;
    if (!fraction.empty()) out += "." + std::string(fraction);
    return out;
}

// Looks at every record's key before anything is written: a record whose key leaves a field
// blank is counted; a whole key that an earlier record holds already fails the table. Marks
// the AutoIncrement fields that some record leaves blank, and finds the records that break a
// field's validity checks (`blobs_missing`: the .MB is not there, so values kept there will be
// blank). A keyed table holds its records in
// key order, so the keys rise and no earlier key needs to be kept: with `remember` false the
// scan stops (in_order false) at the first key that does not rise; with `remember` true every
// key is kept and compared.
//
// Every unique secondary index keeps a hash of the value each record holds, the value taken
// as the target compares it: text in UTF-8, a case-insensitive index's text with the ASCII
// letters folded (SQLite's NOCASE folds only those), decimals by value. Where two records'
// hashes agree, a second pass compares the values whole and finds the first repeat. A record
// with a blank in the index repeats nothing: both databases let a unique index hold many
// NULLs. PostgreSQL folds a case-insensitive index with lower(), which folds the letters
// beyond ASCII by the server's locale: such a value is one pdx cannot compare, and the index
// is marked undecidable.
RecordScan scan_records(const paradox::OpenedTable& opened, ExportTable& structure, bool remember, bool blobs_missing,
                        Dialect dialect, const Utf8Text& text) {
    const auto& header = opened.header;
    const std::string file = opened.files.db.string();
    paradox::RecordReader reader(opened.files.db, header);
    std::unordered_set<std::string> seen;
    if (remember) seen.reserve(std::min<std::size_t>(header.num_records, std::size_t{1} << 20));
    std::vector<std::size_t> offsets(header.fields.size());
    for (std::size_t i = 0; i < offsets.size(); ++i) offsets[i] = paradox::field_offset_in_record(header, static_cast<int>(i));
    auto decode = [&](int i, std::span<const std::uint8_t> record) {
        const paradox::Field& f = header.fields[static_cast<std::size_t>(i)];
        const std::uint8_t* p = record.data() + offsets[static_cast<std::size_t>(i)];
        // The integers of a key, the common case, without decode_value's general path.
        if ((f.type == paradox::kLong || f.type == paradox::kAutoIncrement) && f.record_bytes == 4) {
            paradox::FieldValue v;
            if (const std::uint64_t bits = paradox::stored_bits(p, 4)) {
                v.kind = paradox::ValueKind::Integer;
                v.integer = paradox::integer_from_bits(bits, 4);
            }
            return v;
        }
        return paradox::decode_value(f, record.subspan(offsets[static_cast<std::size_t>(i)], static_cast<std::size_t>(f.record_bytes)));
    };
    std::span<const std::uint8_t> record;
    std::string key, previous;
    bool first = true;
    // A key of integers and dates alone is its stored bytes: they sort as the values do (big-
    // endian, the sign bit inverted), and equal values have equal bytes.
    bool raw_key = header.key_fields > 0;
    std::size_t raw_key_bytes = 0;
    for (int k = 0; k < header.key_fields; ++k) {
        const paradox::Field& f = header.fields[static_cast<std::size_t>(k)];
        const bool integer = ((f.type == paradox::kLong || f.type == paradox::kAutoIncrement || f.type == paradox::kDate) &&
                              f.record_bytes == 4) ||
                             (f.type == paradox::kShort && f.record_bytes == 2);
        raw_key = raw_key && integer;
        raw_key_bytes += static_cast<std::size_t>(f.record_bytes);
    }
    RecordScan scan;
    scan.required.resize(structure.columns.size());
    scan.minimum.resize(structure.columns.size());
    scan.maximum.resize(structure.columns.size());
    std::vector<int> checked;  // the columns with validity checks
    for (std::size_t i = 0; i < structure.columns.size(); ++i) {
        const ExportColumn& c = structure.columns[i];
        if (c.required || c.minimum || c.maximum) checked.push_back(static_cast<int>(i));
    }
    scan.unique.resize(structure.indexes.size());
    for (std::size_t x = 0; x < structure.indexes.size(); ++x) {
        scan.unique[x].tracked = structure.indexes[x].unique;
        if (scan.unique[x].tracked) scan.unique[x].hashes.reserve(header.num_records);
    }
    std::string index_key, folded;
    // The value of index `x` in the record, in index_key; false when the record repeats nothing
    // (a blank, a value that does not decode) or the value cannot be compared (undecidable set).
    auto index_value = [&](const ExportIndex& x, UniqueScan& u, std::span<const std::uint8_t> record,
                           const paradox::RecordReader& at) {
        index_key.clear();
        for (const int i : x.fields) {
            const paradox::Field& f = header.fields[static_cast<std::size_t>(i)];
            paradox::FieldValue v;
            try {
                v = decode(i, record);
            } catch (const paradox::Error&) {
                return false;  // the record loop names the place
            }
            if (v.kind == paradox::ValueKind::Null) return false;
            if (v.kind == paradox::ValueKind::Text && (f.type == paradox::kAlpha || f.type == paradox::kMemo)) {
                folded.clear();
                try {
                    text.append(folded, std::string_view(v.bytes).substr(0, v.bytes.find('\0')), [] { return std::string("the text"); });
                } catch (const ExportError&) {
                    return false;  // the record loop names the place
                }
                if (x.case_insensitive) {
                    for (char& c : folded) {
                        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
                        else if (static_cast<unsigned char>(c) >= 0x80 && dialect == Dialect::Postgres) {
                            u.undecidable = record_place(file, at);
                            return false;
                        }
                    }
                }
                v.bytes.swap(folded);
            } else if (v.kind == paradox::ValueKind::Decimal) {
                v.bytes = canonical_decimal(v.bytes);
            }
            append_key_value(index_key, v);
        }
        return true;
    };
    auto note = [&](Broken& b, const std::string& what) {
        if (b.records++ == 0) b.first = "record " + std::to_string(reader.records_read()) + " of the table " + what;
    };
    while (next_record(reader, record)) {
        for (const int i : checked) {
            const ExportColumn& c = structure.columns[static_cast<std::size_t>(i)];
            paradox::FieldValue v;
            try {
                v = decode(i, record);
                if (paradox::is_blob_type(c.field.type) && v.kind == paradox::ValueKind::Null) {
                    const paradox::BlobReference ref = paradox::blob_reference(header, i, record);
                    if (ref.length > 0 && !(blobs_missing && !ref.in_leader())) continue;  // a value, read later
                }
            } catch (const paradox::Error&) {
                continue;  // the record loop names the place
            }
            const auto at = static_cast<std::size_t>(i);
            if (v.kind == paradox::ValueKind::Null) {
                if (c.required) note(scan.required[at], "leaves it blank");
                continue;
            }
            if (c.minimum && compare_values(v, *c.minimum) < 0) note(scan.minimum[at], "holds " + value_text(v));
            if (c.maximum && compare_values(v, *c.maximum) > 0) note(scan.maximum[at], "holds " + value_text(v));
        }
        for (auto& c : structure.columns)
            if (c.field.type == paradox::kAutoIncrement && !c.holds_blanks) {
                const int i = static_cast<int>(&c - structure.columns.data());
                try {
                    c.holds_blanks = decode(i, record).kind == paradox::ValueKind::Null;
                } catch (const paradox::Error&) {
                    // the record loop names the place
                }
            }
        for (std::size_t x = 0; x < scan.unique.size(); ++x) {
            UniqueScan& u = scan.unique[x];
            if (!u.tracked) continue;
            if (index_value(structure.indexes[x], u, record, reader)) u.hashes.push_back(std::hash<std::string>{}(index_key));
            if (!u.undecidable.empty()) {
                u.tracked = false;
                std::vector<std::uint64_t>().swap(u.hashes);
            }
        }
        if (header.key_fields == 0) continue;
        key.clear();
        bool blank = false;
        if (raw_key) {
            for (int k = 0; k < header.key_fields && !blank; ++k)
                blank = paradox::stored_bits(record.data() + offsets[static_cast<std::size_t>(k)],
                                             static_cast<std::size_t>(header.fields[static_cast<std::size_t>(k)].record_bytes)) == 0;
            if (!blank) key.assign(reinterpret_cast<const char*>(record.data()) + offsets[0], raw_key_bytes);
        }
        for (int k = 0; k < header.key_fields && !blank && !raw_key; ++k) {
            paradox::FieldValue v;
            try {
                v = decode(k, record);
            } catch (const paradox::Error& e) {
                throw ExportError{record_place(file, reader) + ", field " + std::to_string(k + 1) + " \"" +
                                  structure.columns[static_cast<std::size_t>(k)].name + "\": " + e.detail()};
            }
            if (v.kind == paradox::ValueKind::Null) blank = true;
            else append_key_value(key, v);
        }
        if (blank) {
            ++scan.blanks;
            continue;
        }
        const bool duplicate = remember ? !seen.insert(key).second : !first && key == previous;
        if (duplicate)
            throw ExportError{record_place(file, reader) + ": the key is the same as an earlier record's; a key is unique, "
                              "and the table is not exported"};
        if (!remember) {
            if (!first && key < previous) {
                scan.in_order = false;
                return scan;
            }
            first = false;
            std::swap(key, previous);
        }
    }
    // The hashes that two records share; the values behind them are compared whole.
    std::vector<std::unordered_set<std::uint64_t>> shared(scan.unique.size());
    bool again = false;
    for (std::size_t x = 0; x < scan.unique.size(); ++x) {
        UniqueScan& u = scan.unique[x];
        std::sort(u.hashes.begin(), u.hashes.end());
        for (std::size_t i = 1; i < u.hashes.size(); ++i)
            if (u.hashes[i] == u.hashes[i - 1]) shared[x].insert(u.hashes[i]);
        std::vector<std::uint64_t>().swap(u.hashes);
        u.tracked = u.tracked && !shared[x].empty();
        again = again || u.tracked;
    }
    if (!again) return scan;
    std::vector<std::unordered_set<std::string>> seen_values(scan.unique.size());
    paradox::RecordReader second(opened.files.db, header);
    while (next_record(second, record)) {
        for (std::size_t x = 0; x < scan.unique.size(); ++x) {
            UniqueScan& u = scan.unique[x];
            if (!u.tracked || !index_value(structure.indexes[x], u, record, second) ||
                !shared[x].contains(std::hash<std::string>{}(index_key)))
                continue;
            if (!seen_values[x].insert(index_key).second) {
                u.repeated = record_place(file, second);
                u.tracked = false;
            }
        }
    }
    return scan;
}

}  // namespace

std::uint64_t export_table(const paradox::OpenedTable& opened, const paradox::FolderSnapshot& folder, const std::string& name,
                           int codepage, ExportWriter& writer, Dialect dialect,
                           std::unordered_map<std::string, std::string>& taken, ExportObserver& observer) {
    const std::string file = opened.files.db.string();
    const Utf8Text text(codepage);
    ExportTable structure = export_structure(opened, name, text);
    const auto& header = opened.header;
    bool has_blobs = false;
    for (const auto& f : header.fields) has_blobs = has_blobs || paradox::is_blob_type(f.type);
    const fs::path mb_path = has_blobs ? paradox::find_blob_file(folder, opened.files.db) : fs::path();
    bool has_checks = false;
    for (const auto& c : structure.columns) has_checks = has_checks || c.required || c.minimum || c.maximum;
    bool has_unique = false;
    for (const auto& x : structure.indexes) has_unique = has_unique || x.unique;
    if (structure.key_fields > 0 || structure.autoincrement_column >= 0 || has_checks || has_unique) {
        const bool blobs_missing = has_blobs && mb_path.empty();
        RecordScan scan = scan_records(opened, structure, false, blobs_missing, dialect, text);
        if (!scan.in_order) {
            for (auto& c : structure.columns) c.holds_blanks = false;
            scan = scan_records(opened, structure, true, blobs_missing, dialect, text);
        }
        // What is left out below is a loss only for a target that keeps keys, indexes and
        // checks; a CSV file carries none of them either way.
        auto structure_loss = [&](const std::string& message) {
            if (writer.keeps_constraints()) observer.loss(message);
        };
        // A unique index that the stored records repeat a value in, or whose values pdx cannot
        // compare as the database will, is made as a plain index: the load cannot fail on it.
        for (std::size_t x = 0; x < structure.indexes.size(); ++x) {
            ExportIndex& index = structure.indexes[x];
            const UniqueScan& u = scan.unique[x];
            if (!index.unique || (u.repeated.empty() && u.undecidable.empty())) continue;
            const std::string what = "\"" + index_name(structure, index, dialect) + "\" of table \"" + name + "\"";
            if (!u.repeated.empty())
                structure_loss("warning: " + u.repeated + ": the record repeats an earlier record's value in the unique index " +
                               what + "; the index is made, but not unique");
            else
                structure_loss("warning: " + u.undecidable + ": the unique index " + what +
                               " ignores case, and the record's value holds letters beyond ASCII, whose case the server folds by "
                               "its locale; the index is made, but not unique");
            index.unique = false;
        }
        // A check that stored records break is left out: the records go across, the check
        // does not.
        for (std::size_t i = 0; i < structure.columns.size(); ++i) {
            ExportColumn& c = structure.columns[i];
            auto drop = [&](const Broken& b, const std::string& check, const std::string& left_out) {
                if (b.records == 0) return false;
                structure_loss("warning: " + file + ": field " + std::to_string(i + 1) + " \"" + c.name + "\": " +
                               std::to_string(b.records) + " records break " + check + " of the validity checks (the first: " +
                               b.first + "); the field is exported without " + left_out);
                return true;
            };
            if (drop(scan.required[i], "the required flag", "NOT NULL")) c.required = false;
            if (c.minimum && drop(scan.minimum[i], "the minimum " + value_text(*c.minimum), "that minimum")) c.minimum.reset();
            if (c.maximum && drop(scan.maximum[i], "the maximum " + value_text(*c.maximum), "that maximum")) c.maximum.reset();
        }
        const std::uint64_t blanks = scan.blanks;
        if (blanks > 0) {
            structure.key_has_blanks = true;
            structure_loss("warning: " + file + ": " + std::to_string(blanks) + " of " + std::to_string(header.num_records) +
                           " records leave a key field blank; the key becomes a unique index \"" + key_name(structure, dialect) +
                           "\" that admits them, not a primary key");
        }
    }
    check_names(structure, dialect, taken);

    std::unique_ptr<paradox::BlobFile> blobs;
    if (!mb_path.empty()) blobs = std::make_unique<paradox::BlobFile>(mb_path, header);
    std::uint64_t missing = 0;  // values kept only in the missing .MB

    TableEnd end;
    end.last_autoincrement.assign(header.fields.size(), 0);
    const std::int64_t counter = std::clamp<std::int64_t>(structure.autoincrement_counter, 0, kLastAutoincrement);
    for (std::size_t i = 0; i < header.fields.size(); ++i)
        if (header.fields[i].type == paradox::kAutoIncrement) end.last_autoincrement[i] = counter;

    // Where each field's bytes start in a record.
    std::vector<std::size_t> offsets(header.fields.size());
    for (std::size_t i = 0; i < offsets.size(); ++i) offsets[i] = paradox::field_offset_in_record(header, static_cast<int>(i));

    // The fields decoded in the record loop itself: the fixed-size numbers, logicals and dates
    // in their usual sizes (any other size goes through decode_value, as every other type).
    std::vector<char> fast(header.fields.size(), 0);
    for (std::size_t i = 0; i < fast.size(); ++i) {
        const paradox::Field& f = header.fields[i];
        switch (f.type) {
            case paradox::kShort: fast[i] = f.record_bytes == 2; break;
            case paradox::kLong:
            case paradox::kAutoIncrement:
            case paradox::kDate: fast[i] = f.record_bytes == 4; break;
            case paradox::kNumber:
            case paradox::kMoney: fast[i] = f.record_bytes == 8; break;
            case paradox::kLogical: fast[i] = f.record_bytes == 1; break;
            default: break;
        }
    }

    paradox::RecordReader reader(opened.files.db, header);
    try {
        writer.begin_table(structure, text);
    } catch (const ExportError& e) {
        throw ExportError{file + ": " + e.message};
    }
    std::vector<Cell> cells(header.fields.size());
    std::span<const std::uint8_t> record;
    std::uint64_t n = 0;
    // The places of the last rows given, for a refusal of a row the writer held back: row r
    // (from 1) at r - 1 modulo the size.
    std::vector<RecordPlace> places(kRowsHeldBack + 1);
    auto held_back_place = [&](std::uint64_t row, std::uint64_t given) {
        if (row == 0) row = given;
        if (row > given || given - row >= places.size()) return file + ": row " + std::to_string(row) + " of the table";
        return record_place(file, places[(row - 1) % places.size()]);
    };
    observer.table_started(name, header.num_records);
    while (next_record(reader, record)) {
        for (std::size_t i = 0; i < header.fields.size(); ++i) {
            const paradox::Field& f = header.fields[i];
            auto place = [&] {
                return record_place(file, reader) + ", field " + std::to_string(i + 1) + " \"" + structure.columns[i].name + "\"";
            };
            Cell& c = cells[i];
            try {
                // Alpha, the common case, goes from the record into the cell's own buffer: the
                // bytes up to the first NUL, none at all being a blank.
                if (f.type == paradox::kAlpha) {
                    const char* p = reinterpret_cast<const char*>(record.data()) + offsets[i];
                    const auto* nul = static_cast<const char*>(std::memchr(p, 0, static_cast<std::size_t>(f.record_bytes)));
                    const std::size_t length = nul ? static_cast<std::size_t>(nul - p) : static_cast<std::size_t>(f.record_bytes);
                    c.text.clear();
                    if (length == 0) {
                        c.kind = paradox::ValueKind::Null;
                    } else {
                        c.kind = paradox::ValueKind::Text;
                        text.append(c.text, std::string_view(p, length), [] { return std::string("the text"); });
                    }
                    continue;
                }
                // The fixed-size numbers and dates, as decode_value reads them, straight into the
                // cell: all-zero bytes are a blank.
                if (fast[i]) {
                    const auto n = static_cast<std::size_t>(f.record_bytes);
                    const std::uint64_t bits = paradox::stored_bits(record.data() + offsets[i], n);
                    if (bits == 0) {
                        c.kind = paradox::ValueKind::Null;
                        continue;
                    }
                    switch (f.type) {
                        case paradox::kNumber:
                        case paradox::kMoney:
                            c.kind = paradox::ValueKind::Real;
                            c.real = paradox::real_from_bits(bits);
                            break;
                        case paradox::kLogical:
                            c.kind = paradox::ValueKind::Boolean;
                            c.integer = (bits >> (8 * n - 8)) & 0x7F ? 1 : 0;
                            break;
                        case paradox::kDate:
                            c.kind = paradox::ValueKind::Date;
                            c.integer = paradox::integer_from_bits(bits, n);
                            c.text.clear();
                            append_date(c.text, c.integer, dialect);
                            break;
                        default:
                            c.kind = paradox::ValueKind::Integer;
                            c.integer = paradox::integer_from_bits(bits, n);
                            if (f.type == paradox::kAutoIncrement)
                                end.last_autoincrement[i] = std::clamp(c.integer, end.last_autoincrement[i], kLastAutoincrement);
                    }
                    continue;
                }
                paradox::FieldValue v =
                    paradox::decode_value(f, record.subspan(offsets[i], static_cast<std::size_t>(f.record_bytes)));
                if (paradox::is_blob_type(f.type) && v.kind == paradox::ValueKind::Null) {
                    const paradox::BlobReference ref = paradox::blob_reference(header, static_cast<int>(i), record);
                    if (ref.length > 0 && !ref.in_leader()) {
                        if (blobs) {
                            v.bytes = blobs->read(ref);
                            // A graphic in the .MB starts with 8 bytes of its own before the image.
                            if (f.type == paradox::kGraphic) v.bytes.erase(0, std::min<std::size_t>(8, v.bytes.size()));
                            v.kind = f.type == paradox::kMemo ? paradox::ValueKind::Text : paradox::ValueKind::Bytes;
                        } else {
                            ++missing;
                        }
                    }
                }
                // A formatted memo goes across as its stored bytes, never cut at a NUL.
                if (f.type == paradox::kFormattedMemo && v.kind == paradox::ValueKind::Text) v.kind = paradox::ValueKind::Bytes;
                c.kind = v.kind;
                c.integer = v.integer;
                c.real = v.real;
                switch (v.kind) {
                    case paradox::ValueKind::Text: {
                        // Text ends at its first NUL, as it does in the record.
                        const auto nul = v.bytes.find('\0');
                        c.text.clear();
                        text.append(c.text, std::string_view(v.bytes).substr(0, nul), [] { return std::string("the text"); });
                        break;
                    }
                    case paradox::ValueKind::Decimal:
                    case paradox::ValueKind::Bytes: c.text.swap(v.bytes); break;
                    case paradox::ValueKind::Date: c.text.clear(); append_date(c.text, v.integer, dialect); break;
                    case paradox::ValueKind::Time: c.text.clear(); append_time(c.text, v.integer); break;
                    case paradox::ValueKind::Timestamp: c.text.clear(); append_timestamp(c.text, v.integer, dialect); break;
                    default: break;
                }
                if (f.type == paradox::kAutoIncrement && v.kind == paradox::ValueKind::Integer)
                    end.last_autoincrement[i] = std::clamp(v.integer, end.last_autoincrement[i], kLastAutoincrement);
            } catch (const paradox::Error& e) {
                throw ExportError{place() + ": " + (e.file().empty() ? e.detail() : std::string(e.what()))};
            } catch (const ExportError& e) {
                throw ExportError{place() + ": " + e.message};
            }
        }
        places[n % places.size()] = RecordPlace{reader.block(), reader.record_in_block(), reader.records_read()};
        try {
            writer.row(cells);
        } catch (const ExportError& e) {
            throw ExportError{held_back_place(e.row, n + 1) + ": " + e.message};
        }
        observer.records_done(++n);
    }
    end.rows = n;
    try {
        writer.end_table(end);
    } catch (const ExportError& e) {
        throw ExportError{(e.row ? held_back_place(e.row, n) : file) + ": " + e.message};
    }
    if (missing > 0) {
        const fs::path expected = opened.files.db.parent_path() / (opened.files.db.stem().string() + ".MB");
        observer.loss("warning: " + expected.string() + ": the blob file is missing; " + std::to_string(missing) +
                      " values kept only there are exported as NULL");
    }
    return n;
}

}  // namespace exporter
