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

std::string record_place(const std::string& file, const paradox::RecordReader& reader) {
    return file + ": block " + std::to_string(reader.block()) + ", record " + std::to_string(reader.record_in_block()) +
           " (record " + std::to_string(reader.records_read()) + " of the table)";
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

struct RecordScan {
    std::uint64_t blanks = 0;  // records whose key leaves a field blank
    bool in_order = true;      // false: the keys did not rise from record to record
};

// Looks at every record's key before anything is written: a record whose key leaves a field
// blank is counted; a whole key that an earlier record holds already fails the table. Marks
// the AutoIncrement fields that some record leaves blank. A keyed table holds its records in
// key order, so the keys rise and no earlier key needs to be kept: with `remember` false the
// scan stops (in_order false) at the first key that does not rise; with `remember` true every
// key is kept and compared.
RecordScan scan_records(const paradox::OpenedTable& opened, ExportTable& structure, bool remember) {
    const auto& header = opened.header;
    const std::string file = opened.files.db.string();
    paradox::RecordReader reader(opened.files.db, header);
    std::unordered_set<std::string> seen;
    if (remember) seen.reserve(std::min<std::size_t>(header.num_records, std::size_t{1} << 20));
    std::vector<std::size_t> offsets(header.fields.size());
    for (std::size_t i = 0; i < offsets.size(); ++i) offsets[i] = paradox::field_offset_in_record(header, static_cast<int>(i));
    auto decode = [&](int i, std::span<const std::uint8_t> record) {
        const paradox::Field& f = header.fields[static_cast<std::size_t>(i)];
        return paradox::decode_value(f, record.subspan(offsets[static_cast<std::size_t>(i)], static_cast<std::size_t>(f.record_bytes)));
    };
    std::span<const std::uint8_t> record;
    std::string key, previous;
    bool first = true;
    RecordScan scan;
    while (true) {
        try {
            if (!reader.next(record)) break;
        } catch (const paradox::Error& e) {
            throw ExportError{e.what()};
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
        if (header.key_fields == 0) continue;
        key.clear();
        bool blank = false;
        for (int k = 0; k < header.key_fields && !blank; ++k) {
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
    if (structure.key_fields > 0 || structure.autoincrement_column >= 0) {
        RecordScan scan = scan_records(opened, structure, false);
        if (!scan.in_order) {
            for (auto& c : structure.columns) c.holds_blanks = false;
            scan = scan_records(opened, structure, true);
        }
        const std::uint64_t blanks = scan.blanks;
        if (blanks > 0) {
            structure.key_has_blanks = true;
            observer.loss("warning: " + file + ": " + std::to_string(blanks) + " of " + std::to_string(header.num_records) +
                          " records leave a key field blank; the key becomes a unique index \"" + key_name(structure, dialect) +
                          "\" that admits them, not a primary key");
        }
    }
    check_names(structure, dialect, taken);

    bool has_blobs = false;
    for (const auto& f : header.fields) has_blobs = has_blobs || paradox::is_blob_type(f.type);
    std::unique_ptr<paradox::BlobFile> blobs;
    fs::path mb_path;
    if (has_blobs) {
        mb_path = paradox::find_blob_file(folder, opened.files.db);
        if (!mb_path.empty()) blobs = std::make_unique<paradox::BlobFile>(mb_path, header);
    }
    std::uint64_t missing = 0;  // values kept only in the missing .MB

    TableEnd end;
    end.last_autoincrement.assign(header.fields.size(), 0);
    const std::int64_t counter = std::clamp<std::int64_t>(structure.autoincrement_counter, 0, kLastAutoincrement);
    for (std::size_t i = 0; i < header.fields.size(); ++i)
        if (header.fields[i].type == paradox::kAutoIncrement) end.last_autoincrement[i] = counter;

    // Where each field's bytes start in a record.
    std::vector<std::size_t> offsets(header.fields.size());
    for (std::size_t i = 0; i < offsets.size(); ++i) offsets[i] = paradox::field_offset_in_record(header, static_cast<int>(i));

    paradox::RecordReader reader(opened.files.db, header);
    try {
        writer.begin_table(structure, text);
    } catch (const ExportError& e) {
        throw ExportError{file + ": " + e.message};
    }
    std::vector<Cell> cells(header.fields.size());
    std::span<const std::uint8_t> record;
    std::uint64_t n = 0;
    observer.table_started(name, header.num_records);
    while (true) {
        try {
            if (!reader.next(record)) break;
        } catch (const paradox::Error& e) {
            throw ExportError{e.what()};
        }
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
        try {
            writer.row(cells);
        } catch (const ExportError& e) {
            throw ExportError{record_place(file, reader) + ": " + e.message};
        }
        observer.records_done(++n);
    }
    end.rows = n;
    try {
        writer.end_table(end);
    } catch (const ExportError& e) {
        throw ExportError{file + ": " + e.message};
    }
    if (missing > 0) {
        const fs::path expected = opened.files.db.parent_path() / (opened.files.db.stem().string() + ".MB");
        observer.loss("warning: " + expected.string() + ": the blob file is missing; " + std::to_string(missing) +
                      " values kept only there are exported as NULL");
    }
    return n;
}

}  // namespace exporter
