#include "export/table_export.h"

#include <algorithm>
#include <filesystem>
#include <memory>

#include "export/common/export_error.h"
#include "export/common/names.h"
#include "export/common/structure.h"
#include "export/common/value_text.h"
#include "paradox/blob_file.h"
#include "paradox/error.h"
#include "paradox/record_reader.h"

namespace fs = std::filesystem;

namespace exporter {

std::uint64_t export_table(const paradox::OpenedTable& opened, const paradox::FolderSnapshot& folder, const std::string& name,
                           int codepage, ExportWriter& writer, Dialect dialect,
                           std::unordered_map<std::string, std::string>& taken, ExportObserver& observer) {
    const std::string file = opened.files.db.string();
    const Utf8Text text(codepage);
    const ExportTable structure = export_structure(opened, name, text);
    check_names(structure, dialect, taken);
    const auto& header = opened.header;

    bool has_blobs = false;
    for (const auto& f : header.fields) has_blobs = has_blobs || paradox::is_blob_type(f.type);
    std::unique_ptr<paradox::BlobFile> blobs;
    fs::path mb_path;
    if (has_blobs) {
        mb_path = paradox::find_blob_file(folder, opened.files.db);
        if (!mb_path.empty()) blobs = std::make_unique<paradox::BlobFile>(mb_path, header);
    }
    bool warned_missing = false;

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
                return file + ": block " + std::to_string(reader.block()) + ", record " + std::to_string(reader.record_in_block()) +
                       " (record " + std::to_string(reader.records_read()) + " of the table), field " + std::to_string(i + 1) +
                       " \"" + structure.columns[i].name + "\"";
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
                            v.kind = f.type == paradox::kMemo || f.type == paradox::kFormattedMemo ? paradox::ValueKind::Text
                                                                                                   : paradox::ValueKind::Bytes;
                        } else if (!warned_missing) {
                            warned_missing = true;
                            const fs::path expected = opened.files.db.parent_path() / (opened.files.db.stem().string() + ".MB");
                            observer.warning("warning: " + expected.string() +
                                             ": the blob file is missing; values kept only there are exported as NULL");
                        }
                    }
                }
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
            } catch (const paradox::Error& e) {
                throw ExportError{place() + ": " + (e.file().empty() ? e.detail() : std::string(e.what()))};
            } catch (const ExportError& e) {
                throw ExportError{place() + ": " + e.message};
            }
        }
        try {
            writer.row(cells);
        } catch (const ExportError& e) {
            throw ExportError{file + ": block " + std::to_string(reader.block()) + ", record " +
                              std::to_string(reader.record_in_block()) + ": " + e.message};
        }
        observer.records_done(++n);
    }
    writer.end_table(n);
    return n;
}

}  // namespace exporter
