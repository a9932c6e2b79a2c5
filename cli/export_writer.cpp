/*
 * Writes exported tables either into an SQLite database through the sqlite3 library or as a
 * PostgreSQL script of SQL and COPY data. Both writers first work out what the output name leads
 * to, fill a temporary file beside it when it is to be replaced whole, and rename that file into
 * place in finish. A caller goes through begin_table, row and end_table for a table, with
 * abort_table after a failure, and calls finish last. Each table has its own transaction, so a
 * failed one leaves the others standing. The temporary path is also held in a global buffer for
 * the signal handler, and must be cleared once that file is renamed or removed.
 */
#include "cli/export_writer.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "cli/command.h"
#include "paradox/atomic_file.h"
#include "paradox/error.h"

namespace fs = std::filesystem;

namespace cli {
namespace {

using paradox::ValueKind;

// The temporary file being written, removed when the program is stopped by a signal so that
// an interrupted export leaves nothing behind.
char g_temp_path[4096];

// Does just what is allowed inside a signal handler: it reads a plain char array and calls unlink,
// with no allocation and no std::string. Restoring the default action and raising the signal again
// ends the program by that signal, so the parent process sees the true cause.
extern "C" void remove_temp_and_exit(int sig) {
    if (g_temp_path[0]) ::unlink(g_temp_path);
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

// Names that stand for a descriptor this process has open: written into, never replaced.
bool names_open_descriptor(const std::string& path) {
    for (const char* prefix : {"/dev/stdout", "/dev/stderr", "/dev/fd/", "/proc/self/fd/"})
        if (path.rfind(prefix, 0) == 0) return true;
    return false;
}

// What an output name leads to, as pdx's other outputs take it: a character device or a named
// pipe is written into; a symbolic link is followed to the regular file it leads to, which is
// replaced whole and keeps its mode; a link to nothing, a folder and other special files are
// refused.
struct OutputTarget {
    std::string path;  // the file to replace, or to write into
    bool write_into = false;
    bool keep_mode = false;
    mode_t mode = 0;
};

// Uses lstat first so that a symbolic link is seen as a link; stat then overwrites `st`, and the
// checks further down judge what the link leads to.
OutputTarget resolve_output(const std::string& name, bool force) {
    struct stat st {};
    if (::lstat(name.c_str(), &st) != 0) {
        // A new name needs no `force` and has no mode to keep.
        if (errno == ENOENT) return {name};
        throw CommandError{kFailed, name + ": " + std::strerror(errno)};
    }
    OutputTarget t{name};
    if (S_ISLNK(st.st_mode)) {
        if (::stat(name.c_str(), &st) != 0) {
            if (errno == ENOENT)
                throw CommandError{kFailed, name + ": is a symbolic link to a file that does not exist; nothing written"};
            throw CommandError{kFailed, name + ": cannot follow the symbolic link: " + std::strerror(errno)};
        }
        // /dev/stdout is itself a link, and after a shell redirection it leads to a regular file.
        // Such a name is left unresolved here, so that the shell's open file is written into
        // further down and not replaced by a rename.
        if (S_ISREG(st.st_mode) && !names_open_descriptor(name)) {
            std::error_code ec;
            // The rename must hit the real file; renaming over `name` would replace the link
            // itself.
            t.path = fs::canonical(name, ec).string();
            if (ec) throw CommandError{kFailed, name + ": cannot follow the symbolic link: " + ec.message()};
        }
    }
    if (S_ISDIR(st.st_mode)) throw CommandError{kFailed, name + ": is a folder"};
    // Comes before the `force` check: writing into a pipe or device replaces nothing, so it needs
    // no --force.
    if (S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode) || (S_ISREG(st.st_mode) && names_open_descriptor(name))) {
        t.write_into = true;
        return t;
    }
    if (!S_ISREG(st.st_mode)) throw CommandError{kFailed, name + ": is a block device or another special file; pdx writes no such file"};
    if (!force) throw CommandError{kFailed, name + ": exists already (use --force to replace it)"};
    t.keep_mode = true;
    // Drops the file type bits and keeps the permissions with setuid, setgid and sticky: 0100644
    // becomes 0644.
    t.mode = st.st_mode & 07777;
    return t;
}

// A new empty file beside `target.path` under a temporary name, locked while this run lives,
// with the mode the target keeps. What killed runs left in that folder goes first: their
// temporary files are no longer locked.
std::unique_ptr<paradox::PendingFile> make_temp_beside(const OutputTarget& target) {
    const fs::path p(target.path);
    // A bare file name such as "out.db" has no parent path, so the current folder is used. The
    // temporary file shares the target's folder because a rename cannot cross file systems.
    const fs::path dir = p.has_parent_path() ? p.parent_path() : fs::path(".");
    paradox::remove_stale_temp_files(dir);
    std::unique_ptr<paradox::PendingFile> temp;
    try {
        temp = std::make_unique<paradox::PendingFile>(dir, p.filename().string(), target.path, 0666);
        if (target.keep_mode) temp->set_mode(target.mode);
    } catch (const paradox::Error& e) {
        throw CommandError{kFailed, e.what()};
    }
    const std::string& name = temp->path().native();
    // The strict comparison leaves room for the ending zero. The path is copied before the
    // handlers are installed, so a handler does not meet a half-filled buffer. The buffer holds
    // one path, that of the latest temporary file.
    if (name.size() < sizeof g_temp_path) {
        std::memcpy(g_temp_path, name.c_str(), name.size() + 1);
        for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) std::signal(sig, remove_temp_and_exit);
    }
    return temp;
}

// An empty first byte tells the handler to unlink nothing; the handlers stay installed and then
// merely end the program.
void forget_temp() { g_temp_path[0] = 0; }

// Flushes the temporary file to disk and renames it over the target, then flushes the folder.
// A temporary file that cannot be put in place is removed.
void put_in_place(std::unique_ptr<paradox::PendingFile> temp, const std::string& target) {
    try {
        temp->commit_replace(target);
    } catch (const paradox::Error& e) {
        // The file is removed before its path is forgotten, so a signal in between still finds it.
        temp.reset();
        forget_temp();
        throw CommandError{kFailed, e.what()};
    }
    forget_temp();
}

// Fills the temporary database through one connection, with one prepared INSERT per table that is
// bound afresh for each row. `db_`, `insert_` and `temp_` are released in that reverse order of
// dependence: statement, connection, file.
class SqliteWriter : public ExportWriter {
public:
    SqliteWriter(const std::string& path, bool force) : target_(path) {
        const OutputTarget t = resolve_output(path, force);
        if (t.write_into)
            throw CommandError{kFailed, path + ": is a device or a named pipe; an SQLite database is written only to a regular file"};
        real_ = t.path;
        temp_ = make_temp_beside(t);
        // Without SQLITE_OPEN_CREATE the file has to exist already, which make_temp_beside has
        // seen to; SQLite takes an empty file as a new database.
        if (sqlite3_open_v2(temp_->path().c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
            // sqlite3_open_v2 hands back a handle even on most failures, and the message belongs
            // to it, so it is copied before discard closes the handle.
            const std::string why = db_ ? sqlite3_errmsg(db_) : "out of memory";
            discard();
            throw CommandError{kFailed, path + ": " + why};
        }
        // The file only counts once it is renamed into place: no journal on disk is needed, and
        // a table's transaction is rolled back from the one kept in memory.
        exec("PRAGMA journal_mode = MEMORY");
        // SQLite need not wait for the disk itself, as commit_replace flushes the finished file
        // before the rename.
        exec("PRAGMA synchronous = OFF");
    }
    ~SqliteWriter() override { discard(); }

    void begin_table(const ExportTable& t, const Utf8Text& text) override {
        exec("BEGIN");
        in_table_ = true;
        exec(create_table_sql(t, Dialect::Sqlite, text));
        std::string sql = "INSERT INTO " + quote_name(t.name) + " VALUES (";
        // One placeholder per column: three columns give "VALUES (?, ?, ?)".
        for (std::size_t i = 0; i < t.columns.size(); ++i) sql += i ? ", ?" : "?";
        sql += ")";
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &insert_, nullptr) != SQLITE_OK) throw ExportError{error()};
        // Only the pointer is kept, so the caller's table must live until end_table has read its
        // indexes.
        table_ = &t;
    }

    void row(const std::vector<Cell>& cells) override {
        for (std::size_t i = 0; i < cells.size(); ++i) {
            const Cell& c = cells[i];
            // SQLite numbers parameters from 1, the cells from 0.
            const int at = static_cast<int>(i) + 1;
            int rc = SQLITE_OK;
            switch (c.kind) {
                case ValueKind::Null: rc = sqlite3_bind_null(insert_, at); break;
                case ValueKind::Integer:
                case ValueKind::Boolean: rc = sqlite3_bind_int64(insert_, at, c.integer); break;
                case ValueKind::Real: rc = sqlite3_bind_double(insert_, at, c.real); break;
                case ValueKind::Bytes:
                    // SQLITE_STATIC makes SQLite use the cell's bytes without copying them; that
                    // holds because the step below runs before `cells` can go away. An empty
                    // string still has a non-null data pointer, so it is stored as an empty value
                    // and not as NULL.
                    rc = sqlite3_bind_blob64(insert_, at, c.text.data(), c.text.size(), SQLITE_STATIC);
                    break;
                default:
                    rc = sqlite3_bind_text64(insert_, at, c.text.data(), c.text.size(), SQLITE_STATIC, SQLITE_UTF8);
                    break;
            }
            if (rc != SQLITE_OK) throw ExportError{error()};
        }
        const int rc = sqlite3_step(insert_);
        // Reset before the result is looked at: a statement that was stepped cannot be bound again
        // until then, so a refused row would block the next one. The error message survives the
        // reset.
        sqlite3_reset(insert_);
        if (rc != SQLITE_DONE) throw ExportError{error()};
    }

    void end_table(std::uint64_t) override {
        finalize();
        // Indexes are built after the rows, in one pass each. A duplicate under a unique index
        // shows up here, while the transaction is still open and `in_table_` still true, so
        // abort_table can undo the whole table.
        for (const std::string& sql : create_index_sql(*table_, Dialect::Sqlite)) exec(sql);
        exec("COMMIT");
        in_table_ = false;
    }

    void abort_table() override {
        finalize();
        // The result is ignored, since some errors make SQLite roll back by itself and ROLLBACK
        // then fails with nothing left to undo. When BEGIN itself failed, `in_table_` is false and
        // this is skipped.
        if (in_table_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        in_table_ = false;
    }

    void finish(int tables_written) override {
        finalize();
        // sqlite3_close refuses while a statement is unfinalized, hence finalize first. The
        // connection must be closed before the file is renamed.
        const int rc = sqlite3_close(db_);
        db_ = nullptr;
        if (rc != SQLITE_OK) {
            discard();
            throw CommandError{kFailed, target_ + ": the database could not be closed"};
        }
        if (tables_written == 0) {
            discard();
            return;
        }
        put_in_place(std::move(temp_), real_);
    }

private:
    // Reads the message of the latest call on the connection, so it has to be called before
    // another SQLite call replaces it.
    std::string error() const { return std::string("SQLite: ") + sqlite3_errmsg(db_); }
    void exec(const std::string& sql) {
        char* msg = nullptr;
        if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &msg) != SQLITE_OK) {
            std::string why = std::string("SQLite: ") + (msg ? msg : "error");
            // SQLite allocates the message, so it is copied and then given back to SQLite's own
            // allocator.
            sqlite3_free(msg);
            throw ExportError{why};
        }
    }
    void finalize() {
        if (insert_) sqlite3_finalize(insert_);
        insert_ = nullptr;
    }
    // Can be called repeatedly and at any stage: what is released is set to null, so the
    // destructor finds nothing to do after a finish that succeeded.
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

// COPY's text format: backslash escapes for the characters that end fields and rows.
void append_copy_text(std::string& out, const std::string& s) {
    for (char c : s) {
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            default: out += c;
        }
    }
}

// Collects the script in `buf_` and writes it out in large pieces. The database is not contacted,
// so a value it refuses shows up when psql runs the script, not in row.
class PostgresWriter : public ExportWriter {
public:
    PostgresWriter(const std::string& path, bool force) : target_(path), force_(force) {
        if (path.empty()) {
            out_ = stdout;
        } else {
            const OutputTarget t = resolve_output(path, force);
            real_ = t.path;
            if (t.write_into) {
                out_ = std::fopen(t.path.c_str(), "wb");
                if (!out_) throw CommandError{kFailed, path + ": " + std::strerror(errno)};
            } else {
                temp_ = make_temp_beside(t);
                out_ = std::fopen(temp_->path().c_str(), "wb");
                if (!out_) {
                    // A constructor that throws gets no destructor call, so the path for the
                    // signal handler is cleared here.
                    temp_.reset();
                    forget_temp();
                    throw CommandError{kFailed, path + ": " + std::strerror(errno)};
                }
            }
        }
        // With standard_conforming_strings on, a backslash inside quotes is an ordinary character,
        // which is why literal doubles quotes alone. The raised message level hides notices, such
        // as the one for dropping a table that is not there.
        buf_ = "SET client_encoding = 'UTF8';\nSET standard_conforming_strings = on;\nSET client_min_messages = warning;\n";
    }
    ~PostgresWriter() override {
        // `temp_` is still set when finish failed, was not reached or had no tables to keep; after
        // a successful rename it has been moved away. Standard output is left open, as this class
        // did not open it.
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
        buf_ += "\nBEGIN;\n";
        // Set before create_table_sql, which may throw; abort_table then writes the ROLLBACK that
        // matches the BEGIN already in the buffer.
        began_ = true;
        // The drop is inside the transaction, so a later ROLLBACK brings the old table back with
        // whatever CASCADE removed.
        if (force_) buf_ += "DROP TABLE IF EXISTS " + quote_name(t.name) + " CASCADE;\n";
        buf_ += create_table_sql(t, Dialect::Postgres, text) + ";\n";
        buf_ += "COPY " + quote_name(t.name) + " (";
        for (std::size_t i = 0; i < t.columns.size(); ++i) buf_ += (i ? ", " : "") + quote_name(t.columns[i].name);
        buf_ += ") FROM stdin;\n";
        in_copy_ = true;
    }

    void row(const std::vector<Cell>& cells) override {
        for (std::size_t i = 0; i < cells.size(); ++i) {
            if (i) buf_ += '\t';
            const Cell& c = cells[i];
            switch (c.kind) {
                // A bare \N is COPY's null. A text that really reads \N goes through
                // append_copy_text and comes out as \\N, so the two stay apart.
                case ValueKind::Null: buf_ += "\\N"; break;
                case ValueKind::Integer: buf_ += std::to_string(c.integer); break;
                case ValueKind::Boolean: buf_ += c.integer ? 't' : 'f'; break;
                case ValueKind::Real: buf_ += real_text(c.real); break;
                case ValueKind::Bytes: {
                    static const char* hex = "0123456789abcdef";
                    // Puts two backslashes and an x in the script: COPY turns the pair into one,
                    // and bytea then reads \x as the start of hex. The bytes 1F 0A give \\x1f0a.
                    buf_ += "\\\\x";
                    for (unsigned char b : c.text) {
                        buf_ += hex[b >> 4];
                        buf_ += hex[b & 15];
                    }
                    break;
                }
                default: append_copy_text(buf_, c.text);
            }
        }
        buf_ += '\n';
        // Holds back up to about 1 MiB, which bounds memory without a write per row.
        if (buf_.size() >= (1u << 20)) flush();
    }

    void end_table(std::uint64_t) override {
        // Ends the COPY data; until this line psql takes what follows as rows, so no SQL may come
        // before it.
        buf_ += "\\.\n";
        in_copy_ = false;
        for (const std::string& sql : create_index_sql(*table_, Dialect::Postgres)) buf_ += sql + ";\n";
        if (table_->autoincrement_column >= 0) {
            const std::string& name = table_->columns[static_cast<std::size_t>(table_->autoincrement_column)].name;
            const std::string col = quote_name(name);
            const std::string tab = quote_name(table_->name);
            // The next value handed out follows the highest one kept (the column's name is
            // taken literally here, the table's as an identifier).
            buf_ += "SELECT setval(pg_get_serial_sequence(" + literal(tab) + ", " + literal(name) + "), (SELECT COALESCE(MAX(" + col +
                    "), 0) + 1 FROM " + tab + "), false);\n";
        }
        buf_ += "COMMIT;\n";
        began_ = false;
        flush();
    }

    void abort_table() override {
        if (!began_) return;
        // A ROLLBACK inside open COPY data would be read as a row, so the data is ended first.
        if (in_copy_) buf_ += "\\.\n";
        in_copy_ = false;
        began_ = false;
        buf_ += "ROLLBACK;\n";
        flush();
    }

    void finish(int tables_written) override {
        flush();
        if (out_ == stdout) {
            if (std::fflush(stdout) != 0) throw CommandError{kFailed, "standard output: write failed"};
            return;
        }
        // fclose writes what stdio still holds, so a full disk may show up only here. It ends the
        // stream even when it fails, hence the null pointer that keeps the destructor from closing
        // it twice.
        const bool failed = std::fclose(out_) != 0;
        out_ = nullptr;
        if (failed) throw CommandError{kFailed, target_ + ": write failed: " + std::strerror(errno)};
        if (!temp_ || tables_written == 0) return;  // written into; or the destructor removes the temporary file
        put_in_place(std::move(temp_), real_);
    }

private:
    // Doubles single quotes: O'Neil becomes 'O''Neil'.
    static std::string literal(const std::string& s) {
        std::string out = "'";
        for (char c : s) out += c == '\'' ? std::string("''") : std::string(1, c);
        return out + "'";
    }
    void flush() {
        if (buf_.empty()) return;
        if (std::fwrite(buf_.data(), 1, buf_.size(), out_) != buf_.size())
            throw CommandError{kFailed, (target_.empty() ? std::string("standard output") : target_) + ": write failed: " +
                                            std::strerror(errno)};
        // Reached only when the whole buffer was written; a short write throws above.
        buf_.clear();
    }

    std::string target_, real_;  // the name given, the file it leads to
    std::unique_ptr<paradox::PendingFile> temp_;
    // Allows both replacing the output file and dropping tables in the database.
    bool force_;
    std::FILE* out_ = nullptr;
    std::string buf_;
    const ExportTable* table_ = nullptr;
    // True between the COPY line and its end mark, while `began_` spans the whole transaction;
    // abort_table needs both to close just what is open.
    bool in_copy_ = false;
    bool began_ = false;
};

}  // namespace

std::unique_ptr<ExportWriter> make_sqlite_writer(const std::string& path, bool force) {
    return std::make_unique<SqliteWriter>(path, force);
}

// The constructor resolves the name and opens the output, so a bad target is reported before any
// table is begun.
std::unique_ptr<ExportWriter> make_postgres_writer(const std::string& path, bool force) {
    return std::make_unique<PostgresWriter>(path, force);
}

}  // namespace cli
