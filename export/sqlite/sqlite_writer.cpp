#include "export/sqlite/sqlite_writer.h"

#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>

#include "export/common/dialect.h"
#include "export/common/export_error.h"
#include "export/common/names.h"
#include "export/common/output_file.h"
#include "export/common/sql_schema.h"

namespace exporter {
namespace {

using paradox::ValueKind;

// Failures of the file itself rather than of one table's rows: after one the database is not
// put in place.
bool file_failure(int rc) {
    switch (rc & 0xFF) {
        case SQLITE_FULL: case SQLITE_IOERR: case SQLITE_NOMEM: case SQLITE_CANTOPEN: case SQLITE_CORRUPT:
        case SQLITE_NOTADB: case SQLITE_READONLY: case SQLITE_PERM: case SQLITE_TOOBIG:
            return true;
        default: return false;
    }
}

// An existing file --force may add tables to: an SQLite database, or empty.
bool holds_a_database(int fd) {
    char head[16] = {};
    const ssize_t n = ::pread(fd, head, sizeof head, 0);
    return n == 0 || (n == 16 && std::memcmp(head, "SQLite format 3", 16) == 0);
}

class SqliteWriter : public ExportWriter {
public:
    SqliteWriter(const std::string& path, bool force, bool data_only) : target_(path), data_only_(data_only) {
        report_file_size_limit();
        const OutputTarget t = resolve_output(path, force || data_only);
        if (data_only && !t.keep_mode && !t.write_into)
            throw TargetError{path + ": does not exist (data only goes into the tables of a database that exists)"};
        if (t.write_into)
            throw TargetError{path + ": is a device or a named pipe; an SQLite database is written only to a regular file"};
        real_ = t.path;
        // An existing database keeps its other tables: the export works on a copy of it, put
        // in its place at the end.
        if (t.keep_mode) {
            // A log beside it holds changes not yet in the file itself (a program has it open, or
            // ended without closing it): a copy of the file would lose them, and the log would
            // not fit the file put in its place.
            for (const char* log : {"-wal", "-journal"}) {
                struct stat st {};
                if (::lstat((real_ + log).c_str(), &st) == 0)
                    throw TargetError{path + ": " + real_ + log + " holds changes of the database that are not in the file yet "
                                      "(a program has it open, or did not close it); close it first, nothing was changed"};
            }
            lock_ = std::make_unique<TargetLock>(real_);
            if (!holds_a_database(lock_->fd()))
                throw TargetError{path + ": is no SQLite database; --force adds tables to a database and replaces no other "
                                         "file (remove it to write a new database there)"};
            replace_ = true;
        }
        temp_ = make_temp_beside(t);
        // One thread uses the connection: no locking inside SQLite.
        if (sqlite3_open_v2(temp_->path().c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
            const std::string why = db_ ? sqlite3_errmsg(db_) : "out of memory";
            discard();
            throw TargetError{path + ": " + why};
        }
        if (replace_) copy_existing();
        // The file only counts once it is renamed into place: no journal on disk is needed, and
        // a table's transaction is rolled back from the one kept in memory. (Set after the copy,
        // this also leaves write-ahead-log mode, which the copy may have brought.)
        exec("PRAGMA journal_mode = MEMORY");
        exec("PRAGMA synchronous = OFF");
    }
    ~SqliteWriter() override { discard(); }

    void begin_table(const ExportTable& t, const Utf8Text& text) override {
        exec("BEGIN");
        in_table_ = true;
        if (data_only_) {
            check_columns(t);
        } else {
            if (replace_) drop_existing(t.name);
            exec(create_table_sql(t, Dialect::Sqlite, text));
        }
        columns_ = t.columns.size();
        std::string values = "(";
        for (std::size_t i = 0; i < columns_; ++i) values += i ? ", ?" : "?";
        values += ")";
        const std::string insert = "INSERT INTO " + quote_name(t.name) + " VALUES ";
        check(sqlite3_prepare_v2(db_, (insert + values).c_str(), -1, &insert_, nullptr));
        // Rows go in groups of many through one statement, which saves SQLite a statement's run
        // (and the search from the table's root) per row; the rows left at the end one by one.
        // (The group's statement is made once a table has that many rows.)
        const int variables = sqlite3_limit(db_, SQLITE_LIMIT_VARIABLE_NUMBER, -1);
        group_ = columns_ == 0 ? 1 : std::clamp<std::size_t>(static_cast<std::size_t>(variables) / columns_, 1, kRowsHeldBack);
        group_sql_ = insert;
        for (std::size_t r = 0; r < group_; ++r) group_sql_ += (r ? ", " : "") + values;
        held_.clear();
        bytes_.clear();
        rows_given_ = 0;
        table_ = &t;
    }

    void row(const std::vector<Cell>& cells) override {
        ++rows_given_;
        if (group_ == 1) {
            insert_one(cells.data(), rows_given_);
            return;
        }
        // Held as values of their own: the cells change with the next row. The text goes into
        // one buffer, which keeps its size from group to group.
        for (const Cell& c : cells) {
            Held h{c.kind, c.integer, c.real, bytes_.size(), 0};
            if (c.kind != ValueKind::Null && c.kind != ValueKind::Integer && c.kind != ValueKind::Boolean && c.kind != ValueKind::Real) {
                bytes_.append(c.text);
                h.size = c.text.size();
            }
            held_.push_back(h);
        }
        // Large values are not held back long.
        if (held_.size() == group_ * columns_ || bytes_.size() >= (std::size_t{1} << 20)) write_held();
    }

    void end_table(const TableEnd& end) override {
        write_held();
        finalize();
        if (!data_only_) {
            for (const std::string& sql : create_index_sql(*table_, Dialect::Sqlite)) exec(sql);
            if (sqlite_rowid_key(*table_)) set_sequence(table_->name, end.last_autoincrement.at(0));
        }
        exec("COMMIT");
        in_table_ = false;
    }

    void abort_table() override {
        finalize();
        if (in_table_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        in_table_ = false;
    }

    void foreign_key(const ForeignKey& fk) override { foreign_keys_.push_back(fk); }

    void finish(int tables_written) override {
        finalize();
        if (tables_written > 0 && !foreign_keys_.empty()) add_foreign_keys();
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
        put_in_place(std::move(temp_), real_, replace_);
        lock_.reset();
    }

private:
    // A value held back: text and bytes at `at` in bytes_.
    struct Held {
        ValueKind kind;
        std::int64_t integer;
        double real;
        std::size_t at, size;
    };

    // Binds a value to parameter `at` of `st`; the text stays where it is until the step.
    void bind(sqlite3_stmt* st, int at, ValueKind kind, std::int64_t integer, double real, const char* text, std::size_t size) {
        int rc = SQLITE_OK;
        switch (kind) {
            case ValueKind::Null: rc = sqlite3_bind_null(st, at); break;
            case ValueKind::Integer:
            case ValueKind::Boolean: rc = sqlite3_bind_int64(st, at, integer); break;
            case ValueKind::Real: rc = sqlite3_bind_double(st, at, real); break;
            case ValueKind::Bytes: rc = sqlite3_bind_blob64(st, at, text, size, SQLITE_STATIC); break;
            default: rc = sqlite3_bind_text64(st, at, text, size, SQLITE_STATIC, SQLITE_UTF8); break;
        }
        check(rc);
    }

    // Runs `st` once; a refusal names `row`, the first row it writes.
    void step(sqlite3_stmt* st, std::uint64_t row) {
        const int rc = sqlite3_step(st);
        if (rc != SQLITE_DONE) {
            // The reason first: resetting the statement clears it.
            try {
                check(rc);
            } catch (ExportError& e) {
                sqlite3_reset(st);
                e.row = row;
                throw;
            } catch (...) {
                sqlite3_reset(st);
                throw;
            }
        }
        sqlite3_reset(st);
    }

    void insert_one(const Cell* cells, std::uint64_t row) {
        for (std::size_t i = 0; i < columns_; ++i) {
            const Cell& c = cells[i];
            bind(insert_, static_cast<int>(i) + 1, c.kind, c.integer, c.real, c.text.data(), c.text.size());
        }
        step(insert_, row);
    }

    void insert_held(const Held* values, std::uint64_t row) {
        for (std::size_t i = 0; i < columns_; ++i) {
            const Held& h = values[i];
            bind(insert_, static_cast<int>(i) + 1, h.kind, h.integer, h.real, bytes_.data() + h.at, h.size);
        }
        step(insert_, row);
    }

    // Writes the rows held back: a whole group through one statement, fewer one by one. Where
    // the database refuses a group (which then leaves nothing behind), its rows go again one
    // by one, so that the refusal names its row.
    void write_held() {
        const std::size_t rows = columns_ == 0 ? 0 : held_.size() / columns_;
        const std::uint64_t first = rows_given_ - rows + 1;
        if (rows == group_ && group_ > 1) {
            if (!group_insert_) check(sqlite3_prepare_v2(db_, group_sql_.c_str(), -1, &group_insert_, nullptr));
            for (std::size_t i = 0; i < held_.size(); ++i) {
                const Held& h = held_[i];
                bind(group_insert_, static_cast<int>(i) + 1, h.kind, h.integer, h.real, bytes_.data() + h.at, h.size);
            }
            try {
                step(group_insert_, first);
                held_.clear();
                bytes_.clear();
                return;
            } catch (const ExportError&) {
                // found below
            }
        }
        for (std::size_t r = 0; r < rows; ++r) insert_held(held_.data() + r * columns_, first + r);
        held_.clear();
        bytes_.clear();
    }

    // The existing database into the temporary one, through SQLite. No log is beside it (see the
    // constructor), so the file alone is the database: it is read as it is, making no log
    // files beside it.
    void copy_existing() {
        std::string uri = "file:";
        for (char c : real_) {
            if (c == '%' || c == '?' || c == '#') {
                static const char* hex = "0123456789ABCDEF";
                uri += '%';
                uri += hex[static_cast<unsigned char>(c) >> 4];
                uri += hex[c & 15];
            } else {
                uri += c;
            }
        }
        uri += "?immutable=1";
        sqlite3* from = nullptr;
        int rc = sqlite3_open_v2(uri.c_str(), &from, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr);
        std::string why;
        if (rc == SQLITE_OK) {
            sqlite3_backup* copy = sqlite3_backup_init(db_, "main", from, "main");
            if (copy) {
                rc = sqlite3_backup_step(copy, -1);
                sqlite3_backup_finish(copy);
                if (rc == SQLITE_DONE) rc = SQLITE_OK;
                else why = sqlite3_errstr(rc);
            } else {
                rc = sqlite3_errcode(db_);
                why = sqlite3_errmsg(db_);
            }
        }
        if (rc != SQLITE_OK && why.empty()) why = from ? sqlite3_errmsg(from) : sqlite3_errstr(rc);
        sqlite3_close(from);
        if (rc != SQLITE_OK) {
            discard();
            throw TargetError{target_ + ": cannot read the database to add to it: " + why};
        }
    }

    // The database's reason, with the system's where it gave one.
    std::string reason(int rc) const {
        std::string why = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
        const int err = db_ ? sqlite3_system_errno(db_) : 0;
        if (err != 0 && file_failure(rc)) why += std::string(" (") + std::strerror(err) + ")";
        // SQLite does not always keep the system's reason for a failed write: a file that
        // stands at the process's file-size limit is why.
        struct rlimit limit {};
        struct stat st {};
        if (file_failure(rc) && temp_ && ::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
            ::stat(temp_->path().c_str(), &st) == 0 && static_cast<rlim_t>(st.st_size) + 65536 >= limit.rlim_cur)
            why += " (the file reached the file-size limit of " + std::to_string(limit.rlim_cur) + " bytes)";
        return why;
    }
    void check(int rc) const {
        if (rc == SQLITE_OK || rc == SQLITE_DONE || rc == SQLITE_ROW) return;
        if (file_failure(rc)) throw TargetError{target_ + ": SQLite: " + reason(rc) + "; nothing was put in place"};
        throw ExportError{target_ + ": SQLite: " + reason(rc)};
    }
    void exec(const std::string& sql) { check(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr)); }

    // One statement with text parameters; calls `each` for every row's first column.
    template <class Each>
    void query(const char* sql, std::initializer_list<std::string> params, Each each) {
        sqlite3_stmt* st = nullptr;
        check(sqlite3_prepare_v2(db_, sql, -1, &st, nullptr));
        int at = 1;
        for (const std::string& p : params) sqlite3_bind_text(st, at++, p.c_str(), static_cast<int>(p.size()), SQLITE_TRANSIENT);
        int rc;
        while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
            const auto* v = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
            each(std::string(v ? v : ""));
        }
        sqlite3_finalize(st);
        if (rc != SQLITE_DONE) check(rc);
    }

    // A table of the existing database with the name of one being exported goes, with its
    // indexes. One that has triggers stops the export before anything is put in place: they
    // would go with it.
    void drop_existing(const std::string& name) {
        std::string type, stored;
        query("SELECT type || ' ' || name FROM sqlite_master WHERE name = ?1 COLLATE NOCASE", {name}, [&](const std::string& v) {
            type = v.substr(0, v.find(' '));
            stored = v.substr(v.find(' ') + 1);
        });
        if (type != "table") return;  // nothing, or another kind of object: CREATE TABLE says so
        std::string triggers;
        query("SELECT name FROM sqlite_master WHERE type = 'trigger' AND tbl_name = ?1 COLLATE NOCASE ORDER BY name", {stored},
              [&](const std::string& v) { triggers += (triggers.empty() ? "\"" : ", \"") + v + "\""; });
        if (!triggers.empty())
            throw TargetError{target_ + ": the table \"" + stored + "\" that the export would replace has the triggers " + triggers +
                              ", which would go with it; nothing was changed (drop them, or export into another file)"};
        exec("DROP TABLE " + quote_name(stored));
    }

    // SQLite adds no constraint to a table that exists. A foreign key changes nothing that is
    // stored, only the table's definition, so it is written into the definition the database
    // keeps (its schema table), and the schema's version is stepped so that it is read again.
    // The rows were found to agree with the keys; the database checks them once more.
    void add_foreign_keys() {
        exec("BEGIN");
        std::string version;
        query("PRAGMA schema_version", {}, [&](const std::string& v) { version = v; });
        exec("PRAGMA writable_schema = ON");
        std::map<std::string, std::vector<const ForeignKey*>> by_table;
        for (const ForeignKey& fk : foreign_keys_) by_table[fk.table].push_back(&fk);
        for (const auto& [table, fks] : by_table) {
            std::string sql;
            query("SELECT sql FROM sqlite_master WHERE type = 'table' AND name = ?1", {table}, [&](const std::string& v) { sql = v; });
            std::size_t end = sql.rfind(')');
            if (end == std::string::npos) throw TargetError{target_ + ": the table \"" + table + "\" has no definition to add a key to"};
            while (end > 0 && (sql[end - 1] == '\n' || sql[end - 1] == ' ')) --end;
            std::string clauses;
            for (const ForeignKey* fk : fks) clauses += ",\n  " + foreign_key_clause(*fk, Dialect::Sqlite);
            sql.insert(end, clauses);
            query("UPDATE sqlite_master SET sql = ?1 WHERE type = 'table' AND name = ?2", {sql, table}, [](const std::string&) {});
        }
        exec("PRAGMA schema_version = " + std::to_string(std::stoll(version) + 1));
        exec("PRAGMA writable_schema = OFF");
        exec("COMMIT");
        std::string bad;
        query("SELECT \"table\" || ' row ' || rowid FROM pragma_foreign_key_check", {}, [&](const std::string& v) {
            if (bad.empty()) bad = v;
        });
        if (!bad.empty()) throw TargetError{target_ + ": SQLite finds a row that breaks a foreign key (" + bad + "); nothing was put in place"};
    }

    // Data only: the table must be there with the export's columns, in order.
    void check_columns(const ExportTable& t) {
        std::vector<std::string> have, want;
        query("SELECT name FROM pragma_table_info(?1) ORDER BY cid", {t.name}, [&](const std::string& v) { have.push_back(v); });
        for (const auto& c : t.columns) want.push_back(c.name);
        bool same = have.size() == want.size();
        for (std::size_t i = 0; same && i < have.size(); ++i) same = name_key(have[i], Dialect::Sqlite) == name_key(want[i], Dialect::Sqlite);
        if (same) return;
        if (have.empty())
            throw ExportError{t.file + ": " + target_ + " has no table " + quote_name(t.name) + " (data only goes into tables that exist)"};
        auto list = [](const std::vector<std::string>& v) {
            std::string out;
            for (const auto& n : v) out += (out.empty() ? "" : ", ") + quote_name(n);
            return out;
        };
        throw ExportError{t.file + ": the table " + quote_name(t.name) + " of " + target_ + " has the columns " + list(have) +
                          ", the export has " + list(want) + "; no row was written"};
    }

    // The next AutoIncrement value follows `last`, however many rows the table has now.
    void set_sequence(const std::string& table, std::int64_t last) {
        const std::string value = std::to_string(last);
        bool found = false;
        query("SELECT seq FROM sqlite_sequence WHERE name = ?1", {table}, [&](const std::string&) { found = true; });
        if (found) query("UPDATE sqlite_sequence SET seq = max(seq, ?2) WHERE name = ?1", {table, value}, [](const std::string&) {});
        else query("INSERT INTO sqlite_sequence (name, seq) VALUES (?1, ?2)", {table, value}, [](const std::string&) {});
    }

    void finalize() {
        if (insert_) sqlite3_finalize(insert_);
        if (group_insert_) sqlite3_finalize(group_insert_);
        insert_ = group_insert_ = nullptr;
        held_.clear();
        bytes_.clear();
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
    bool data_only_ = false;
    std::vector<ForeignKey> foreign_keys_;
    std::unique_ptr<TargetLock> lock_;  // the existing database, while the export adds to it
    bool replace_ = false;
    std::unique_ptr<paradox::PendingFile> temp_;
    sqlite3* db_ = nullptr;
    sqlite3_stmt* insert_ = nullptr;        // one row
    sqlite3_stmt* group_insert_ = nullptr;  // group_ rows
    std::size_t columns_ = 0, group_ = 1;
    std::string group_sql_;
    std::vector<Held> held_;  // the rows held back, columns_ values each
    std::string bytes_;       // their text and bytes
    std::uint64_t rows_given_ = 0;
    const ExportTable* table_ = nullptr;
    bool in_table_ = false;
};

}  // namespace

std::unique_ptr<ExportWriter> make_sqlite_writer(const std::string& path, bool force, bool data_only) {
    return std::make_unique<SqliteWriter>(path, force, data_only);
}

}  // namespace exporter
