#pragma once
// What the export tests share: a PostgreSQL server of their own, and shell commands.
#include <filesystem>
#include <string>

namespace exportcheck {

struct Psql {
    int status = -1;
    std::string out, err;
};

// Runs a shell command; its standard output and error come back.
Psql run_shell(const std::string& command);

// The bytes as lower-case hexadecimal digits, two a byte.
std::string hex(const std::string& bytes);

// The .MB beside a data file, or an empty path.
std::filesystem::path blob_file_beside(const std::filesystem::path& db);

// A PostgreSQL server started on first use in a temporary folder (initdb, then pg_ctl with a
// socket in that folder and no TCP port), run as `nobody` when the tests run as root, and
// stopped and removed when the test program ends.
class Postgres {
public:
    static Postgres& instance();
    // False where the Debian package is not installed (tests then skip).
    bool installed() const { return !bin_.empty(); }
    bool running() const { return running_; }
    // Why the server is not running.
    const std::string& problem() const { return problem_; }
    // psql -f FILE with ON_ERROR_STOP, as the superuser, database "postgres".
    Psql run_file(const std::filesystem::path& sql) const;
    // psql with `options` and nothing else of ours (no ON_ERROR_STOP): as a user loads a script.
    Psql run_plain(const std::string& options) const;
    // Empties the database (its public schema) for a test that counts what is there; tests of
    // one program share the server.
    void reset() const;
    // One query, unaligned and without headers (psql -At).
    Psql query(const std::string& sql) const;
    // The server's socket folder and port, and a URI that reaches it as the superuser.
    const std::filesystem::path& socket_dir() const { return dir_; }
    int port() const { return port_; }
    std::string uri() const;
    // The PG* variables that reach the server, as NAME=value words for a shell command.
    std::string environment() const;
    ~Postgres();

private:
    Postgres();
    std::string psql() const;
    std::string connect() const;
    std::string as_server(const std::string& command) const;
    std::filesystem::path bin_, dir_;
    int port_ = 0;
    bool running_ = false;
    std::string problem_;
};

}  // namespace exportcheck
