#pragma once
// The SQL dialects the export writes.

namespace exporter {

enum class Dialect { Sqlite, Postgres };

}  // namespace exporter
