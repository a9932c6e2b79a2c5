#include "export/sqlite/sqlite_writer.h"

#include <sqlite3.h>

#include "export/common/dialect.h"
#include "export/common/export_error.h"
#include "export/common/names.h"
#include "export/common/output_file.h"
#include "export/common/sql_schema.h"

namespace exporter {
namespace {

using paradox::ValueKind;

class SqliteWriter : public ExportWriter {
public:
    SqliteWriter(const std::string& path, bool force) : target_(path) {
        const OutputTarget t = resolve_output(path, force);
        if (t.write_into)
            throw TargetError{path + ": is a device or a named pipe; an SQLite database is written only to a regular file"};
        real_ = t.path;
        temp_ = make_temp_beside(t);
        if (sqlite3_open_v2(temp_->path().c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
            const std::string why = db_ ? sqlite3_errmsg(db_) : "out of memory";
            discard();
            throw TargetError{path + ": " + why};
        }
        // The file only counts once it is renamed into place: no journal on disk is needed, and
        // a table's transaction is rolled back from the one kept in memory.
        exec("PRAGMA journal_mode = MEMORY");
        exec("PRAGMA synchronous = OFF");
    }
    ~SqliteWriter() override { discard(); }

    void begin_table(const ExportTable& t, const Utf8Text& text) override {
        exec("BEGIN");
        in_table_ = true;
        exec(create_table_sql(t, Dialect::Sqlite, text));
        std::string sql = "INSERT INTO " + quote_name(t.name) + " VALUES (";
        for (std::size_t i = 0; i < t.columns.size(); ++i) sql += i ? ", ?" : "?";
        sql += ")";
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &insert_, nullptr) != SQLITE_OK) throw ExportError{error()};
        table_ = &t;
    }

    void row(const std::vector<Cell>& cells) override {
        for (std::size_t i = 0; i < cells.size(); ++i) {
            const Cell& c = cells[i];
            const int at = static_cast<int>(i) + 1;
            int rc = SQLITE_OK;
            switch (c.kind) {
                case ValueKind::Null: rc = sqlite3_bind_null(insert_, at); break;
                case ValueKind::Integer:
                case ValueKind::Boolean: rc = sqlite3_bind_int64(insert_, at, c.integer); break;
                case ValueKind::Real: rc = sqlite3_bind_double(insert_, at, c.real); break;
                case ValueKind::Bytes:
                    rc = sqlite3_bind_blob64(insert_, at, c.text.data(), c.text.size(), SQLITE_STATIC);
                    break;
                default:
                    rc = sqlite3_bind_text64(insert_, at, c.text.data(), c.text.size(), SQLITE_STATIC, SQLITE_UTF8);
                    break;
            }
            if (rc != SQLITE_OK) throw ExportError{error()};
        }
        const int rc = sqlite3_step(insert_);
        sqlite3_reset(insert_);
        if (rc != SQLITE_DONE) throw ExportError{error()};
    }

    void end_table(std::uint64_t) override {
        finalize();
        for (const std::string& sql : create_index_sql(*table_, Dialect::Sqlite)) exec(sql);
        exec("COMMIT");
        in_table_ = false;
    }

    void abort_table() override {
        finalize();
        if (in_table_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        in_table_ = false;
    }

    void finish(int tables_written) override {
        finalize();
        const int rc = sqlite3_close(db_);
        db_ = nullptr;
        if (rc != SQLITE_OK) {
            discard();
            throw TargetError{target_ + ": the database could not be closed"};
        }
        if (tables_written == 0) {
            discard();
            return;
        }
        put_in_place(std::move(temp_), real_);
    }

private:
    std::string error() const { return std::string("SQLite: ") + sqlite3_errmsg(db_); }
    void exec(const std::string& sql) {
        char* msg = nullptr;
        if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &msg) != SQLITE_OK) {
            std::string why = std::string("SQLite: ") + (msg ? msg : "error");
            sqlite3_free(msg);
            throw ExportError{why};
        }
    }
    void finalize() {
        if (insert_) sqlite3_finalize(insert_);
        insert_ = nullptr;
    }
    void discard() {
        finalize();
        if (db_) sqlite3_close(db_);
        db_ = nullptr;
        if (temp_) {
            temp_.reset();  // removes the temporary file
            forget_temp();
        }
    }

    std::string target_, real_;  // the name given, the file it leads to
    std::unique_ptr<paradox::PendingFile> temp_;
    sqlite3* db_ = nullptr;
    sqlite3_stmt* insert_ = nullptr;
    const ExportTable* table_ = nullptr;
    bool in_table_ = false;
};

}  // namespace

std::unique_ptr<ExportWriter> make_sqlite_writer(const std::string& path, bool force) {
    return std::make_unique<SqliteWriter>(path, force);
}

}  // namespace exporter
