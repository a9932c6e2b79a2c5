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

// Appends the value as the databases compare it: equal values give equal bytes (-0 and 0 are
// one number, text ends at its NUL).
void append_key_value(std::string& out, const paradox::FieldValue& v) {
    out += static_cast<char>(v.kind);
    std::uint64_t bits = 0;
    switch (v.kind) {
        case paradox::ValueKind::Real: {
            double r = v.real == 0 ? 0.0 : v.real;
            if (std::isnan(r)) r = std::numeric_limits<double>::quiet_NaN();
            bits = std::bit_cast<std::uint64_t>(r);
            break;
        }
        case paradox::ValueKind::Text:
        case paradox::ValueKind::Decimal:
        case paradox::ValueKind::Bytes: {
            const std::uint32_t n = static_cast<std::uint32_t>(v.bytes.size());
            out.append(reinterpret_cast<const char*>(&n), sizeof n);
            out += v.bytes;
            return;
        }
        default: bits = static_cast<std::uint64_t>(v.integer); break;
    }
    out.append(reinterpret_cast<const char*>(&bits), sizeof bits);
}

// Looks at every record's key before anything is written: a record whose key leaves a field
// blank is counted; a whole key that an earlier record holds already fails the table.
std::uint64_t scan_key(const paradox::OpenedTable& opened, const ExportTable& structure) {
    const auto& header = opened.header;
    const std::string file = opened.files.db.string();
    paradox::RecordReader reader(opened.files.db, header);
    std::unordered_set<std::string> seen;
    seen.reserve(std::min<std::size_t>(header.num_records, std::size_t{1} << 20));
    std::span<const std::uint8_t> record;
    std::string key;
    std::uint64_t blanks = 0;
    while (true) {
        try {
            if (!reader.next(record)) break;
        } catch (const paradox::Error& e) {
            throw ExportError{e.what()};
        }
        key.clear();
        bool blank = false;
        for (int k = 0; k < header.key_fields && !blank; ++k) {
            paradox::FieldValue v;
            try {
                v = paradox::decode_field(header, k, record);
            } catch (const paradox::Error& e) {
                throw ExportError{record_place(file, reader) + ", field " + std::to_string(k + 1) + " \"" +
                                  structure.columns[static_cast<std::size_t>(k)].name + "\": " + e.detail()};
            }
            if (v.kind == paradox::ValueKind::Null) blank = true;
            else append_key_value(key, v);
        }
        if (blank) {
            ++blanks;
            continue;
        }
        if (!seen.insert(key).second)
            throw ExportError{record_place(file, reader) + ": the key is the same as an earlier record's; a key is unique, "
                              "and the table is not exported"};
    }
    return blanks;
}

}  // namespace

std::uint64_t export_table(const paradox::OpenedTable& opened, const paradox::FolderSnapshot& folder, const std::string& name,
                           int codepage, ExportWriter& writer, Dialect dialect,
                           std::unordered_map<std::string, std::string>& taken, ExportObserver& observer) {
    const std::string file = opened.files.db.string();
    const Utf8Text text(codepage);
    ExportTable structure = export_structure(opened, name, text);
    const auto& header = opened.header;
    if (structure.key_fields > 0) {
        const std::uint64_t blanks = scan_key(opened, structure);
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

    paradox::RecordReader reader(opened.files.db, header);
    writer.begin_table(structure, text);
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
                paradox::FieldValue v = paradox::decode_field(header, static_cast<int>(i), record);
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
                        if (nul != std::string::npos) v.bytes.resize(nul);
                        c.text = text(v.bytes, "the text");
                        break;
                    }
                    case paradox::ValueKind::Decimal:
                    case paradox::ValueKind::Bytes: c.text = std::move(v.bytes); break;
                    case paradox::ValueKind::Date: c.text = date_text(v.integer, dialect); break;
                    case paradox::ValueKind::Time: c.text = time_text(v.integer); break;
                    case paradox::ValueKind::Timestamp: c.text = timestamp_text(v.integer, dialect); break;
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
    writer.end_table(end);
    if (missing > 0) {
        const fs::path expected = opened.files.db.parent_path() / (opened.files.db.stem().string() + ".MB");
        observer.loss("warning: " + expected.string() + ": the blob file is missing; " + std::to_string(missing) +
                      " values kept only there are exported as NULL");
    }
    return n;
}

}  // namespace exporter
