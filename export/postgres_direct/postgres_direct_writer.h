#pragma once
// The direct PostgreSQL target: tables and records straight into a server through libpq, the
// records with the COPY protocol, the whole export one transaction.
#include <memory>
#include <string>

#include "export/writer.h"

namespace exporter {

struct PostgresDirectOptions {
    std::string conninfo;  // a URI or key=value words; see PgConnection
    bool force = false;    // drop each exported table first when the server has it
    std::string schema;    // the schema the tables go into, made when missing; empty: the default
    bool data_only = false;  // rows into tables that exist, their columns checked first
};

// Connects and begins the transaction. Each table is made (or, with data_only, checked) and
// filled under a savepoint of its own, so that a table that cannot be read leaves nothing; the
// transaction commits in finish() when a table was written, and is rolled back otherwise. Any
// refusal by the server, or a lost connection, throws TargetError naming the server: the
// transaction goes with the connection and the database stays as it was.
std::unique_ptr<ExportWriter> make_postgres_direct_writer(const PostgresDirectOptions& options);

}  // namespace exporter
