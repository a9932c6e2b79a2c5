#pragma once
// A connection to a PostgreSQL server through libpq: the server named in every message, and
// never the password.
#include <optional>
#include <string>
#include <vector>

typedef struct pg_conn PGconn;

namespace exporter {

struct Libpq;

// `conninfo` with any password in it replaced by "***": the password of a URI's user part
// (postgresql://user:secret@host/db) or of its query (?password=secret), and the value of a
// password keyword (password=secret, password = 'se cret').
std::string without_password(const std::string& conninfo);

class PgConnection {
public:
    // Connects as psql does: `conninfo` is a URI (postgresql://...) or key=value words, and
    // what it leaves out comes from libpq's own PG* environment variables, service file
    // (PGSERVICE, ~/.pg_service.conf) and password file (~/.pgpass, PGPASSFILE). The session
    // talks UTF-8 with standard-conforming strings. Throws TargetError naming the server when
    // the connection is refused or fails, and naming libpq when it cannot be loaded.
    explicit PgConnection(const std::string& conninfo);
    ~PgConnection();
    PgConnection(const PgConnection&) = delete;
    PgConnection& operator=(const PgConnection&) = delete;

    // The server for messages: "PostgreSQL server HOST:PORT (database D, user U)"; a socket
    // folder stands as the host. Connection words that do not parse give
    // "PostgreSQL connection \"WORDS\"", without their password.
    const std::string& server() const { return server_; }

    // Runs one statement (no parameters). Throws TargetError with the server and its message.
    void exec(const std::string& sql);
    // Runs one query with text parameters; the rows come back, NULL as nullopt.
    std::vector<std::vector<std::optional<std::string>>> query(const std::string& sql, const std::vector<std::string>& params);

    // COPY ... FROM STDIN: starts it, sends data, and ends it. end_copy(reason) with a reason
    // makes the server refuse the data sent (the caller then rolls back).
    void begin_copy(const std::string& sql);
    void copy_data(const std::string& data);
    void end_copy(const char* failure = nullptr);
    bool in_copy() const { return in_copy_; }

private:
    [[noreturn]] void fail(const std::string& why) const;
    std::string scrub(std::string message) const;

    const Libpq* pq_;
    PGconn* conn_ = nullptr;
    std::string server_;
    std::vector<std::string> secrets_;  // the passwords the conninfo holds, kept out of messages
    bool in_copy_ = false;
};

}  // namespace exporter
