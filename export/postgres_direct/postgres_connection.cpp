#include "export/postgres_direct/postgres_connection.h"


#include <cctype>
#include <memory>

#include "export/common/export_error.h"
#include "export/postgres_direct/libpq.h"

namespace exporter {
namespace {

bool starts_with(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

bool is_uri(const std::string& s) { return starts_with(s, "postgresql://") || starts_with(s, "postgres://"); }

// Where the passwords of `conninfo` are: [begin, end) ranges of the text.
std::vector<std::pair<std::size_t, std::size_t>> password_ranges(const std::string& s) {
    std::vector<std::pair<std::size_t, std::size_t>> out;
    if (is_uri(s)) {
        const std::size_t start = s.find("://") + 3;
        const std::size_t end = s.find_first_of("/?", start);
        const std::size_t auth_end = end == std::string::npos ? s.size() : end;
        const std::size_t at = s.rfind('@', auth_end == 0 ? 0 : auth_end - 1);
        if (at != std::string::npos && at >= start) {
            const std::size_t colon = s.find(':', start);
            if (colon != std::string::npos && colon < at) out.emplace_back(colon + 1, at);
        }
        if (end != std::string::npos) {
            const std::size_t q = s.find('?', start);
            for (std::size_t p = q; p != std::string::npos && p < s.size(); p = s.find('&', p + 1)) {
                if (s.compare(p + 1, 9, "password=") == 0) {
                    const std::size_t v = p + 10;
                    const std::size_t e = s.find('&', v);
                    out.emplace_back(v, e == std::string::npos ? s.size() : e);
                }
            }
        }
        return out;
    }
    // key = value words; a value may be quoted with backslash escapes.
    std::size_t p = 0;
    while (p < s.size()) {
        while (p < s.size() && std::isspace(static_cast<unsigned char>(s[p]))) ++p;
        const std::size_t key = p;
        while (p < s.size() && s[p] != '=' && !std::isspace(static_cast<unsigned char>(s[p]))) ++p;
        const std::string name = s.substr(key, p - key);
        while (p < s.size() && std::isspace(static_cast<unsigned char>(s[p]))) ++p;
        if (p >= s.size() || s[p] != '=') break;
        ++p;
        while (p < s.size() && std::isspace(static_cast<unsigned char>(s[p]))) ++p;
        const std::size_t value = p;
        if (p < s.size() && s[p] == '\'') {
            ++p;
            while (p < s.size() && s[p] != '\'') p += s[p] == '\\' ? 2 : 1;
            if (p < s.size()) ++p;
        } else {
            while (p < s.size() && !std::isspace(static_cast<unsigned char>(s[p]))) p += s[p] == '\\' ? 2 : 1;
        }
        p = std::min(p, s.size());
        if (name == "password") out.emplace_back(value, p);
    }
    return out;
}

std::string one_line(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\n') {
            // A line that begins with a tab and a small letter goes on the sentence before it.
            const bool goes_on = i + 2 < s.size() && s[i + 1] == '\t' && std::islower(static_cast<unsigned char>(s[i + 2]));
            out += goes_on ? " " : "; ";
            while (i + 1 < s.size() && (s[i + 1] == ' ' || s[i + 1] == '\t')) ++i;
        } else if (s[i] == '\t') {
            out += ' ';
        } else {
            out += s[i];
        }
    }
    return out;
}

// The server's words on a failed statement: its message, then its detail and where it was.
std::string server_error(const Libpq& pq, const PGresult* r, PGconn* conn) {
    if (!r) return one_line(pq.PQerrorMessage(conn));
    const char* primary = pq.PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY);
    if (!primary) return one_line(pq.PQresultErrorMessage(r));
    std::string out = primary;
    if (const char* detail = pq.PQresultErrorField(r, PG_DIAG_MESSAGE_DETAIL)) out += " (" + one_line(detail) + ")";
    if (const char* context = pq.PQresultErrorField(r, PG_DIAG_CONTEXT)) out += "; " + one_line(context);
    return out;
}

// Results exist only once the library is loaded.
struct ResultFree {
    void operator()(PGresult* r) const { libpq().PQclear(r); }
};
using Result = std::unique_ptr<PGresult, ResultFree>;

}  // namespace

std::string without_password(const std::string& conninfo) {
    std::string out = conninfo;
    const auto ranges = password_ranges(conninfo);
    for (auto it = ranges.rbegin(); it != ranges.rend(); ++it) out.replace(it->first, it->second - it->first, "***");
    return out;
}

PgConnection::PgConnection(const std::string& conninfo) : pq_(&libpq()) {
    for (const auto& [b, e] : password_ranges(conninfo))
        if (e > b) secrets_.push_back(conninfo.substr(b, e - b));
    const char* keys[] = {"dbname", "fallback_application_name", "client_encoding", nullptr};
    const char* values[] = {conninfo.c_str(), "pdx", "UTF8", nullptr};
    conn_ = pq_->PQconnectdbParams(keys, values, 1);
    if (!conn_) throw TargetError{"PostgreSQL: out of memory"};
    // libpq also takes the password from the settings it parsed, and from the password file.
    if (PQconninfoOption* used = pq_->PQconninfo(conn_)) {
        for (PQconninfoOption* o = used; o->keyword; ++o)
            if (std::string(o->keyword) == "password" && o->val && *o->val) secrets_.emplace_back(o->val);
        pq_->PQconninfoFree(used);
    }
    const char* host = pq_->PQhost(conn_);
    const char* port = pq_->PQport(conn_);
    const char* db = pq_->PQdb(conn_);
    const char* user = pq_->PQuser(conn_);
    // Connection words that do not parse name no server yet: they stand for it, without a password.
    if (host && *host)
        server_ = std::string("PostgreSQL server ") + host + ":" + (port && *port ? port : "5432") + " (database " + (db ? db : "?") +
                  ", user " + (user ? user : "?") + ")";
    else
        server_ = "PostgreSQL connection \"" + without_password(conninfo) + "\"";
    server_ = scrub(server_);
    if (pq_->PQstatus(conn_) != CONNECTION_OK) {
        const std::string why = one_line(pq_->PQerrorMessage(conn_));
        pq_->PQfinish(conn_);
        conn_ = nullptr;
        throw TargetError{server_ + ": cannot connect: " + scrub(why) + "; nothing was written"};
    }
    exec("SET standard_conforming_strings = on");
    exec("SET client_min_messages = warning");
}

PgConnection::~PgConnection() {
    if (conn_) pq_->PQfinish(conn_);
}

std::string PgConnection::scrub(std::string message) const {
    for (const std::string& secret : secrets_)
        for (std::size_t p = message.find(secret); p != std::string::npos; p = message.find(secret, p + 3))
            message.replace(p, secret.size(), "***");
    return message;
}

void PgConnection::fail(const std::string& why) const {
    std::string message = server_ + ": " + why;
    if (pq_->PQstatus(conn_) == CONNECTION_BAD) message += " (the connection to the server was lost)";
    throw TargetError{scrub(message) + "; the export was rolled back, nothing was written"};
}

void PgConnection::exec(const std::string& sql) {
    Result r(pq_->PQexec(conn_, sql.c_str()));
    const ExecStatusType s = r ? pq_->PQresultStatus(r.get()) : PGRES_FATAL_ERROR;
    if (s != PGRES_COMMAND_OK && s != PGRES_TUPLES_OK)
        fail(server_error(*pq_, r.get(), conn_));
}

std::vector<std::vector<std::optional<std::string>>> PgConnection::query(const std::string& sql,
                                                                         const std::vector<std::string>& params) {
    std::vector<const char*> values;
    for (const std::string& p : params) values.push_back(p.c_str());
    Result r(pq_->PQexecParams(conn_, sql.c_str(), static_cast<int>(values.size()), nullptr, values.data(), nullptr, nullptr, 0));
    if (!r || pq_->PQresultStatus(r.get()) != PGRES_TUPLES_OK)
        fail(server_error(*pq_, r.get(), conn_));
    std::vector<std::vector<std::optional<std::string>>> rows;
    for (int i = 0; i < pq_->PQntuples(r.get()); ++i) {
        auto& row = rows.emplace_back();
        for (int j = 0; j < pq_->PQnfields(r.get()); ++j) {
            if (pq_->PQgetisnull(r.get(), i, j))
                row.emplace_back();
            else
                row.emplace_back(std::string(pq_->PQgetvalue(r.get(), i, j), static_cast<std::size_t>(pq_->PQgetlength(r.get(), i, j))));
        }
    }
    return rows;
}

void PgConnection::begin_copy(const std::string& sql) {
    Result r(pq_->PQexec(conn_, sql.c_str()));
    if (!r || pq_->PQresultStatus(r.get()) != PGRES_COPY_IN)
        fail(server_error(*pq_, r.get(), conn_));
    in_copy_ = true;
}

void PgConnection::copy_data(const std::string& data) {
    if (data.empty()) return;
    if (pq_->PQputCopyData(conn_, data.data(), static_cast<int>(data.size())) != 1) {
        in_copy_ = false;
        fail(one_line(pq_->PQerrorMessage(conn_)));
    }
}

void PgConnection::end_copy(const char* failure) {
    in_copy_ = false;
    if (pq_->PQputCopyEnd(conn_, failure) != 1) fail(one_line(pq_->PQerrorMessage(conn_)));
    std::string why;
    bool ok = true;
    while (PGresult* raw = pq_->PQgetResult(conn_)) {
        Result r(raw);
        if (pq_->PQresultStatus(raw) != PGRES_COMMAND_OK) {
            ok = false;
            why = server_error(*pq_, raw, conn_);
        }
    }
    if (!ok && !failure) fail(why);
}

}  // namespace exporter
