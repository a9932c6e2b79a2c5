#pragma once
// The PostgreSQL client library, loaded when the first connection is made. Most runs of the
// programs never talk to a server, and libpq brings TLS, Kerberos, LDAP and SASL with it:
// linked in, they would be loaded and relocated at every start. The header gives the types
// and the declarations; the functions come from the table below.
#include <libpq-fe.h>

namespace exporter {

// Every libpq function the connection uses.
#define PDX_LIBPQ_FUNCTIONS(X)                                                                    \
    X(PQconnectdbParams) X(PQconninfo) X(PQconninfoFree) X(PQstatus) X(PQfinish) X(PQhost)          \
    X(PQport) X(PQdb) X(PQuser) X(PQerrorMessage) X(PQexec) X(PQexecParams) X(PQresultStatus)       \
    X(PQresultErrorField) X(PQresultErrorMessage) X(PQclear) X(PQntuples) X(PQnfields)              \
    X(PQgetisnull) X(PQgetvalue) X(PQgetlength) X(PQputCopyData) X(PQputCopyEnd) X(PQgetResult)

struct Libpq {
#define PDX_LIBPQ_MEMBER(name) decltype(&::name) name = nullptr;
    PDX_LIBPQ_FUNCTIONS(PDX_LIBPQ_MEMBER)
#undef PDX_LIBPQ_MEMBER
};

// The soname loaded, as the dynamic loader looks it up (LD_LIBRARY_PATH, then the system's
// library folders).
inline constexpr const char* kLibpqName = "libpq.so.5";

// The functions, libpq.so.5 loaded on the first call and kept for the rest of the process.
// Throws TargetError naming the library, the loader's reason and the package that holds it when
// the library cannot be loaded or lacks one of them; every later call throws the same.
const Libpq& libpq();

}  // namespace exporter
