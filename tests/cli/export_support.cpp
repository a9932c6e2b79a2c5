/*
 * Runs shell commands with their output caught in files, and on top of that a throwaway PostgreSQL
 * server the tests reach through psql. The first call of instance() does the whole start; each
 * step that fails leaves its reason in problem_ and returns with running_ still false, so tests
 * look at running() before they query. The query methods build one command line from connect() and
 * hand it to run_shell. The destructor undoes the start in reverse.
 */
#include "export_support.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "cli/run_pdx.h"
#include "paradox/blob_file.h"

namespace fs = std::filesystem;

namespace exportcheck {

// The two files are named by process id and overwritten by the next call, so they are read back
// before returning. A command ended by a signal gives status -1.
Psql run_shell(const std::string& command) {
    const fs::path dir = fs::temp_directory_path() / ("pdx-shell-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const fs::path out = dir / "out", err = dir / "err";
    const int rc = std::system((command + " >" + shell_quote(out.string()) + " 2>" + shell_quote(err.string())).c_str());
    Psql r;
    r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    r.out = slurp(out);
    r.err = slurp(err);
    return r;
}

fs::path blob_file_beside(const fs::path& db) { return paradox::find_blob_file(db); }

Postgres& Postgres::instance() {
    static Postgres pg;
    return pg;
}

Postgres::Postgres() {
    std::error_code ec;
    // With the error code a missing folder gives an empty loop instead of an exception, so bin_
    // stays empty and installed() is false.
    for (const auto& v : fs::directory_iterator("/usr/lib/postgresql", ec))
        if (fs::exists(v.path() / "bin" / "initdb")) bin_ = v.path() / "bin";
    if (bin_.empty()) {
        problem_ = "PostgreSQL is not installed (Debian package postgresql)";
        return;
    }
    char tmpl[] = "/tmp/pdx-postgres-XXXXXX";
    if (!::mkdtemp(tmpl)) {
        problem_ = "cannot make a folder for the server";
        return;
    }
    dir_ = tmpl;
    // mkdtemp makes the folder for its owner alone; other users must be able to enter it to reach
    // the socket.
    fs::permissions(dir_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                              fs::perms::others_exec);
    // PostgreSQL refuses to run as root, so nobody must own the folder before initdb writes there.
    if (::geteuid() == 0) {
        const Psql own = run_shell("chown nobody " + shell_quote(dir_.string()));
        if (own.status != 0) {
            problem_ = "cannot give the server's folder to nobody: " + own.err;
            return;
        }
    }
    // Process 123456 gets 40000 + 3456 = 43456. Without TCP the number just names the socket file.
    port_ = 40000 + ::getpid() % 20000;
    const std::string data = (dir_ / "data").string();
    const Psql init = run_shell(as_server(shell_quote((bin_ / "initdb").string()) + " -D " + shell_quote(data) +
                                          " -U postgres --auth=trust -E UTF8 --no-locale --no-sync"));
    if (init.status != 0) {
        problem_ = "initdb failed: " + init.err + init.out;
        return;
    }
    const std::string options = "-c listen_addresses='' -k " + dir_.string() + " -p " + std::to_string(port_) + " -c fsync=off";
    // -w waits until the server accepts connections, so running_ means that queries can be sent.
    const Psql start = run_shell(as_server(shell_quote((bin_ / "pg_ctl").string()) + " -D " + shell_quote(data) + " -o " +
                                           shell_quote(options) + " -l " + shell_quote((dir_ / "log").string()) + " -w start"));
    if (start.status != 0) {
        problem_ = "the server did not start: " + start.err + start.out + slurp(dir_ / "log");
        return;
    }
    running_ = true;
}

// The stop comes first, as pg_ctl finds the server through its data folder. A start that failed
// halfway still has its folder removed.
Postgres::~Postgres() {
    if (running_)
        run_shell(as_server(shell_quote((bin_ / "pg_ctl").string()) + " -D " + shell_quote((dir_ / "data").string()) +
                            " -m immediate -w stop"));
    std::error_code ec;
    if (!dir_.empty()) fs::remove_all(dir_, ec);
}

std::string Postgres::as_server(const std::string& command) const {
    if (::geteuid() != 0) return command;
    return "runuser -u nobody -- " + command;
}

std::string Postgres::connect() const {
    return shell_quote((bin_ / "psql").string()) + " -X -q -h " + shell_quote(dir_.string()) + " -p " + std::to_string(port_) +
           " -U postgres -d postgres";
}

std::string Postgres::psql() const { return connect() + " -v ON_ERROR_STOP=1"; }

void Postgres::reset() const { query("DROP SCHEMA public CASCADE; CREATE SCHEMA public"); }

Psql Postgres::run_plain(const std::string& options) const { return run_shell(connect() + " " + options); }

Psql Postgres::run_file(const fs::path& sql) const { return run_shell(psql() + " -f " + shell_quote(sql.string())); }

Psql Postgres::query(const std::string& sql) const { return run_shell(psql() + " -At -c " + shell_quote(sql)); }

std::string Postgres::uri() const {
    return "postgresql:///postgres?host=" + dir_.string() + "&port=" + std::to_string(port_) + "&user=postgres";
}

std::string Postgres::environment() const {
    return "PGHOST=" + shell_quote(dir_.string()) + " PGPORT=" + std::to_string(port_) + " PGUSER=postgres PGDATABASE=postgres";
}

std::string hex(const std::string& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    // The bytes must be unsigned: 0xE4 gives digits 14 and 4, "e4", where a negative char would
    // index before the table.
    for (unsigned char b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

}  // namespace exportcheck
