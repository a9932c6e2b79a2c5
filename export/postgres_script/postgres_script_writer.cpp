#include "export/postgres_script/postgres_script_writer.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>

#include "export/common/copy_text.h"
#include "export/common/dialect.h"
#include "export/common/export_error.h"
#include "export/common/names.h"
#include "export/common/output_file.h"
#include "export/common/sql_schema.h"
#include "export/common/value_text.h"

namespace exporter {
namespace {

using paradox::ValueKind;

// Two temporary tables keep a script that was cut short from committing anything, even where the
// loader commits at its end on its own (psql --single-transaction): the guard's row refers to
// the end's, which only the script's last lines add, and the check waits for the commit.
constexpr const char* kGuardEnd = "pdx_export_end";
constexpr const char* kGuard = "pdx_export_guard";

class PostgresScriptWriter : public ExportWriter {
public:
    PostgresScriptWriter(const std::string& path, bool force, const std::string& schema, bool data_only)
        : target_(path), force_(force), data_only_(data_only) {
        report_file_size_limit();
        if (path.empty()) {
            out_ = stdout;
        } else {
            const OutputTarget t = resolve_output(path, force);
            real_ = t.path;
            replace_ = t.keep_mode;
            if (t.write_into) {
                out_ = std::fopen(t.path.c_str(), "wb");
                if (!out_) throw TargetError{path + ": " + std::strerror(errno)};
            } else {
                temp_ = make_temp_beside(t);
                out_ = std::fopen(temp_->path().c_str(), "wb");
                if (!out_) {
                    temp_.reset();
                    forget_temp();
                    throw TargetError{path + ": " + std::strerror(errno)};
                }
            }
        }
        // psql stops at the first error whatever its command line says, so that no line of the
        // script runs after one; and the whole script is one transaction.
        buf_ = "\\set ON_ERROR_STOP on\n"
               "SET client_encoding = 'UTF8';\nSET standard_conforming_strings = on;\nSET client_min_messages = warning;\n"
               "BEGIN;\n";
        buf_ += std::string("CREATE TEMPORARY TABLE ") + kGuardEnd + " (done integer PRIMARY KEY) ON COMMIT DROP;\n";
        buf_ += std::string("CREATE TEMPORARY TABLE ") + kGuard + " (done integer REFERENCES pg_temp." + kGuardEnd +
                " DEFERRABLE INITIALLY DEFERRED) ON COMMIT DROP;\n";
        buf_ += std::string("INSERT INTO pg_temp.") + kGuard + " VALUES (1);\n";
        // The tables' names resolve in the schema for the rest of the transaction.
        if (!schema.empty()) {
            if (!data_only) buf_ += "CREATE SCHEMA IF NOT EXISTS " + quote_name(schema) + ";\n";
            buf_ += "SET LOCAL search_path = " + quote_name(schema) + ";\n";
        }
        // Rows into tables that exist: their foreign keys are checked at the commit, whatever
        // the order of the tables.
        if (data_only) buf_ += "SET CONSTRAINTS ALL DEFERRED;\n";
    }
    ~PostgresScriptWriter() override {
        if (temp_) {
            if (out_) std::fclose(out_);
            temp_.reset();  // removes the temporary file
            forget_temp();
        } else if (out_ && out_ != stdout) {
            std::fclose(out_);
        }
    }

    void begin_table(const ExportTable& t, const Utf8Text& text) override {
        table_ = &t;
        // A table that pdx cannot finish is rolled back to here, and the script goes on.
        buf_ += "\nSAVEPOINT pdx_table;\n";
        began_ = true;
        // Only the table itself: where a view or another object depends on it, the server
        // refuses, naming them, and the whole load is undone.
        if (data_only_) {
            buf_ += column_check(t);
        } else {
            if (force_) buf_ += "DROP TABLE IF EXISTS " + quote_name(t.name) + ";\n";
            buf_ += create_table_sql(t, Dialect::Postgres, text) + ";\n";
        }
        buf_ += "COPY " + quote_name(t.name) + " (";
        for (std::size_t i = 0; i < t.columns.size(); ++i) buf_ += (i ? ", " : "") + quote_name(t.columns[i].name);
        buf_ += ") FROM stdin;\n";
        in_copy_ = true;
    }

    void row(const std::vector<Cell>& cells) override {
        append_copy_row(buf_, cells);
        if (buf_.size() >= (1u << 20)) flush();
    }

    void end_table(const TableEnd& end) override {
        buf_ += "\\.\n";
        in_copy_ = false;
        if (!data_only_)
            for (const std::string& sql : create_index_sql(*table_, Dialect::Postgres)) buf_ += sql + ";\n";
        // Each identity goes on after the last value handed out.
        for (std::size_t i = 0; i < table_->columns.size() && !data_only_; ++i) {
            const ExportColumn& c = table_->columns[i];
            if (c.field.type != paradox::kAutoIncrement) continue;
            const std::string next = std::to_string(end.last_autoincrement.at(i) + 1);
            if (c.holds_blanks)
                buf_ += "ALTER SEQUENCE " + quote_name(sequence_name(*table_, static_cast<int>(i), Dialect::Postgres)) +
                        " RESTART WITH " + next + ";\n";
            else
                buf_ += "ALTER TABLE " + quote_name(table_->name) + " ALTER COLUMN " + quote_name(c.name) + " RESTART WITH " + next +
                        ";\n";
        }
        buf_ += "RELEASE SAVEPOINT pdx_table;\n";
        began_ = false;
        flush();
    }

    void abort_table() override {
        if (!began_) return;
        if (in_copy_) buf_ += "\\.\n";
        in_copy_ = false;
        began_ = false;
        buf_ += "ROLLBACK TO SAVEPOINT pdx_table;\nRELEASE SAVEPOINT pdx_table;\n";
        flush();
    }

    void foreign_key(const ForeignKey& fk) override {
        buf_ += "ALTER TABLE " + quote_name(fk.table) + " ADD " + foreign_key_clause(fk, Dialect::Postgres) + ";\n";
    }

    void finish(int tables_written) override {
        buf_ += std::string("\nINSERT INTO pg_temp.") + kGuardEnd + " VALUES (1);\nCOMMIT;\n";
        flush();
        if (out_ == stdout) {
            if (std::fflush(stdout) != 0) throw TargetError{"standard output: write failed"};
            return;
        }
        const bool failed = std::fclose(out_) != 0;
        out_ = nullptr;
        if (failed) throw TargetError{target_ + ": write failed: " + std::strerror(errno)};
        if (!temp_ || tables_written == 0) return;  // written into; or the destructor removes the temporary file
        put_in_place(std::move(temp_), real_, replace_);
    }

    std::vector<std::string> reserved_names() const override { return {kGuardEnd, kGuard}; }

private:
    // Data only: a statement that stops the load unless the table exists with the export's
    // columns in order. The names go in as string literals inside a dollar-quoted body whose tag
    // none of them holds.
    static std::string column_check(const ExportTable& t) {
        std::string names, shown;
        for (const auto& c : t.columns) {
            names += (names.empty() ? "" : ", ") + quoted_text(c.name);
            shown += (shown.empty() ? "" : ", ") + quote_name(c.name);
        }
        const std::string table = quote_name(t.name);
        std::string tag = "$pdx$";
        for (int n = 1; (table + names + shown).find(tag) != std::string::npos; ++n) tag = "$pdx" + std::to_string(n) + "$";
        return "DO " + tag + " DECLARE have text[]; shown text; BEGIN SELECT array_agg(a.attname::text ORDER BY a.attnum), "
               "string_agg(quote_ident(a.attname), ', ' ORDER BY a.attnum) INTO have, shown FROM pg_attribute a WHERE a.attrelid = "
               "to_regclass(" + quoted_text(table) + ") AND a.attnum > 0 AND NOT a.attisdropped; IF have IS DISTINCT FROM ARRAY[" +
               names + "]::text[] THEN RAISE EXCEPTION 'pdx: the table % has the columns %, the export has %; no row was written', " +
               quoted_text(table) + ", coalesce(shown, 'none (it does not exist)'), " + quoted_text(shown) + "; END IF; END " + tag +
               ";\n";
    }

    void flush() {
        if (buf_.empty()) return;
        if (std::fwrite(buf_.data(), 1, buf_.size(), out_) != buf_.size())
            throw TargetError{(target_.empty() ? std::string("standard output") : target_) + ": write failed: " +
                              std::strerror(errno)};
        buf_.clear();
    }

    std::string target_, real_;  // the name given, the file it leads to
    std::unique_ptr<paradox::PendingFile> temp_;
    bool force_;
    bool data_only_;
    bool replace_ = false;  // an existing file is replaced (--force)
    std::FILE* out_ = nullptr;
    std::string buf_;
    const ExportTable* table_ = nullptr;
    bool in_copy_ = false;
    bool began_ = false;
};

}  // namespace

std::unique_ptr<ExportWriter> make_postgres_script_writer(const std::string& path, bool force, const std::string& schema,
                                                          bool data_only) {
    return std::make_unique<PostgresScriptWriter>(path, force, schema, data_only);
}

}  // namespace exporter
