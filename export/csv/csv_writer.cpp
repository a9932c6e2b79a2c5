/*
 * Writes each table as one CSV file in a folder, by way of a temporary file that takes its final
 * name only when the table ends. begin_table opens the temporary file and buffers the header, row
 * adds lines to the buffer, and end_table flushes and commits. abort_table and the destructor
 * discard what is unfinished. ExportError reports trouble with one table, TargetError trouble with
 * the destination itself.
 */
#include "export/csv/csv_writer.h"

#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>

#include "export/common/export_error.h"
#include "export/common/output_file.h"
#include "export/common/value_text.h"
#include "paradox/atomic_file.h"
#include "paradox/error.h"

namespace fs = std::filesystem;

namespace exporter {
namespace {

using paradox::ValueKind;

// Used for column names, with the same rule as text in append_csv_field: say "hi" becomes "say
// ""hi""", and an empty name becomes "".
std::string quoted(const std::string& s) {
    if (!s.empty() && s.find_first_of(",\"\r\n") == std::string::npos) return s;
    std::string out = "\"";
    for (char c : s) out += c == '"' ? std::string("\"\"") : std::string(1, c);
    return out + "\"";
}

class CsvWriter : public ExportWriter {
public:
    explicit CsvWriter(const CsvOptions& o) : options_(o) {
        struct stat st {};
        if (::stat(o.folder.c_str(), &st) == 0) {
            if (!S_ISDIR(st.st_mode)) throw TargetError{o.folder + ": is no folder; CSV files are written into a folder"};
        } else if (errno == ENOENT) {
            try {
                // The folders created here are remembered so that the destructor can take them
                // away again.
                made_ = paradox::make_folders(o.folder);
            } catch (const paradox::Error& e) {
                throw TargetError{e.what()};
            }
        } else {
            throw TargetError{o.folder + ": " + std::strerror(errno)};
        }
    }
    // The temporary file has to go first, or its folder would not be empty. Folders stay once a
    // table was completed.
    ~CsvWriter() override {
        discard();
        if (!wrote_any_) paradox::remove_empty_folders(made_);
    }

    void begin_table(const ExportTable& t, const Utf8Text&) override {
        // The name becomes a single path component, so a slash or a dot name would lead to another
        // place.
        if (t.name.empty() || t.name == "." || t.name == ".." || t.name.find('/') != std::string::npos)
            throw ExportError{t.file + ": the name \"" + t.name + "\" cannot name a file"};
        path_ = (fs::path(options_.folder) / (t.name + ".csv")).string();
        try {
            const OutputTarget target = resolve_output(path_, options_.force);
            if (target.write_into) throw ExportError{path_ + ": is a device or a named pipe; a CSV file is written only to a regular file"};
            // The resolved path is what gets committed; path_ remains the name shown in messages.
            target_ = target.path;
            temp_ = make_temp_beside(target);
        } catch (const TargetError& e) {
            throw ExportError{e.message};
        }
        if (!options_.data_only) {
            for (std::size_t i = 0; i < t.columns.size(); ++i) {
                if (i) buf_ += ',';
                buf_ += quoted(t.columns[i].name);
            }
            buf_ += "\r\n";
        }
    }

    void row(const std::vector<Cell>& cells) override {
        for (std::size_t i = 0; i < cells.size(); ++i) {
            if (i) buf_ += ',';
            append_csv_field(buf_, cells[i]);
        }
        buf_ += "\r\n";
        // Tested after a whole row, so the buffer may pass 1048576 bytes by the length of one row.
        if (buf_.size() >= (1u << 20)) flush();
    }

    void end_table(const TableEnd&) override {
        // The rest of the buffer has to be in the temporary file before it is committed.
        flush();
        try {
            if (options_.force)
                temp_->commit_replace(target_);
            else
                temp_->commit_new(target_);
        } catch (const paradox::Error& e) {
            discard();
            throw ExportError{e.what()};
        }
        // Once temp_ is empty, a later discard leaves the finished file alone.
        temp_.reset();
        forget_temp();
        wrote_any_ = true;
    }

    void abort_table() override { discard(); }

    void finish(int) override {}
    // A CSV file holds the columns' names and values alone.
    bool keeps_constraints() const override { return false; }

private:
    void flush() {
        try {
            temp_->write(std::string_view(buf_));
        } catch (const paradox::Error& e) {
            // Cleared on failure too, so these rows cannot end up in the next table's file.
            buf_.clear();
            // A full disk or a size limit ends the whole export: no other file could be written.
            throw TargetError{path_ + ": " + e.detail() + "; the file was not made"};
        }
        buf_.clear();
    }
    void discard() {
        // Can be called repeatedly: without a temporary file it only empties the buffer.
        buf_.clear();
        if (temp_) {
            temp_.reset();  // removes the temporary file
            forget_temp();
        }
    }

    CsvOptions options_;
    std::vector<fs::path> made_;
    std::string path_, target_;
    std::unique_ptr<paradox::PendingFile> temp_;
    std::string buf_;
    bool wrote_any_ = false;
};

}  // namespace

// NULL adds nothing, while an empty text is written as "", so a reader can tell the two apart.
void append_csv_field(std::string& out, const Cell& c) {
    static const char* hex = "0123456789abcdef";
    switch (c.kind) {
        case ValueKind::Null: return;
        case ValueKind::Integer: {
            char digits[24];
            out.append(digits, std::to_chars(digits, digits + sizeof digits, c.integer).ptr);
            return;
        }
        case ValueKind::Boolean: out += c.integer ? "true" : "false"; return;
        case ValueKind::Real: out += real_text(c.real); return;
        case ValueKind::Bytes:
            out += "\\x";
            // Each byte gives two digits, 0x4F becoming 4f. It is taken as unsigned so that the
            // shift yields an index from 0 to 15.
            for (unsigned char b : c.text) {
                out += hex[b >> 4];
                out += hex[b & 15];
            }
            return;
        default:
            if (!c.text.empty() && c.text.find_first_of(",\"\r\n") == std::string::npos) {
                out += c.text;
                return;
            }
            out += '"';
            for (char ch : c.text) {
                if (ch == '"') out += '"';
                out += ch;
            }
            out += '"';
    }
}

std::string csv_field(const Cell& c) {
    std::string out;
    append_csv_field(out, c);
    return out;
}

std::unique_ptr<ExportWriter> make_csv_writer(const CsvOptions& options) { return std::make_unique<CsvWriter>(options); }

}  // namespace exporter
