// bench_sqlite_floor: the least an export of a table to SQLite must do once its rows are
// decoded, for comparison with `pdx export --sqlite`.
//
//   bench_sqlite_floor SOURCE.sqlite OUT.sqlite
//
// Reads every table of SOURCE (an export made by pdx) into memory first, untimed. Then writes
// OUT the way pdx writes an export, and times that: a temporary file beside OUT, the same
// settings (no journal on disk, no flushes until the end), for each table one transaction with
// its CREATE TABLE, every row through one prepared INSERT bound with static values, its
// indexes made after the rows, then COMMIT; the file closed, flushed and renamed over OUT, and
// the folder flushed. Prints one line: the tables and rows written, and the milliseconds of the
// timed part. Exit status 0, 1 on any failure (named), 2 for bad usage.
#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

struct Value {
  int type = SQLITE_NULL;
  sqlite3_int64 integer = 0;
  double real = 0;
  std::size_t at = 0, size = 0;  // text and blobs: where in the table's bytes
};

struct Table {
  std::string name, create;
  std::vector<std::string> indexes;
  int columns = 0;
  std::vector<Value> values;  // row after row
  std::string bytes;
};

[[noreturn]] void fail(sqlite3* db, const std::string& what) {
  std::fprintf(stderr, "bench_sqlite_floor: %s: %s\n", what.c_str(), db ? sqlite3_errmsg(db) : "cannot be opened");
  std::exit(1);
}

void exec(sqlite3* db, const std::string& sql) {
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) fail(db, sql.substr(0, 60));
}

std::string sql_name(const std::string& name) {
  std::string out = "\"";
  for (char c : name) out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

std::vector<Table> load(const char* path) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path, &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) fail(db, path);
  std::vector<Table> tables;
  sqlite3_stmt* q = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT name, sql FROM sqlite_master WHERE type = 'table' ORDER BY rowid", -1, &q, nullptr) != SQLITE_OK)
    fail(db, path);
  while (sqlite3_step(q) == SQLITE_ROW)
    tables.push_back({reinterpret_cast<const char*>(sqlite3_column_text(q, 0)), reinterpret_cast<const char*>(sqlite3_column_text(q, 1)), {}, 0, {}, {}});
  sqlite3_finalize(q);
  for (Table& t : tables) {
    sqlite3_prepare_v2(db, "SELECT sql FROM sqlite_master WHERE type = 'index' AND tbl_name = ? AND sql IS NOT NULL ORDER BY rowid", -1, &q,
                       nullptr);
    sqlite3_bind_text(q, 1, t.name.c_str(), -1, SQLITE_STATIC);
    while (sqlite3_step(q) == SQLITE_ROW) t.indexes.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(q, 0)));
    sqlite3_finalize(q);
    if (sqlite3_prepare_v2(db, ("SELECT * FROM " + sql_name(t.name)).c_str(), -1, &q, nullptr) != SQLITE_OK) fail(db, t.name);
    t.columns = sqlite3_column_count(q);
    while (sqlite3_step(q) == SQLITE_ROW) {
      for (int c = 0; c < t.columns; ++c) {
        Value v;
        v.type = sqlite3_column_type(q, c);
        if (v.type == SQLITE_INTEGER) v.integer = sqlite3_column_int64(q, c);
        if (v.type == SQLITE_FLOAT) v.real = sqlite3_column_double(q, c);
        if (v.type == SQLITE_TEXT || v.type == SQLITE_BLOB) {
          const void* p = v.type == SQLITE_TEXT ? static_cast<const void*>(sqlite3_column_text(q, c)) : sqlite3_column_blob(q, c);
          v.size = static_cast<std::size_t>(sqlite3_column_bytes(q, c));
          v.at = t.bytes.size();
          t.bytes.append(static_cast<const char*>(p), v.size);
        }
        t.values.push_back(v);
      }
    }
    sqlite3_finalize(q);
  }
  sqlite3_close(db);
  return tables;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: bench_sqlite_floor SOURCE.sqlite OUT.sqlite\n", stderr);
    return 2;
  }
  const std::vector<Table> tables = load(argv[1]);

  const auto start = std::chrono::steady_clock::now();
  const std::filesystem::path out = std::filesystem::absolute(argv[2]);
  const std::string temp = (out.parent_path() / ("." + out.filename().string() + ".floor-" + std::to_string(::getpid()))).string();
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(temp.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) fail(db, temp);
  exec(db, "PRAGMA journal_mode = MEMORY");
  exec(db, "PRAGMA synchronous = OFF");
  long rows = 0;
  for (const Table& t : tables) {
    exec(db, "BEGIN");
    exec(db, t.create);
    std::string sql = "INSERT INTO " + sql_name(t.name) + " VALUES (";
    for (int c = 0; c < t.columns; ++c) sql += c ? ", ?" : "?";
    sql += ")";
    sqlite3_stmt* insert = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &insert, nullptr) != SQLITE_OK) fail(db, sql);
    for (std::size_t r = 0; r + static_cast<std::size_t>(t.columns) <= t.values.size(); r += static_cast<std::size_t>(t.columns)) {
      for (int c = 0; c < t.columns; ++c) {
        const Value& v = t.values[r + static_cast<std::size_t>(c)];
        switch (v.type) {
          case SQLITE_INTEGER: sqlite3_bind_int64(insert, c + 1, v.integer); break;
          case SQLITE_FLOAT: sqlite3_bind_double(insert, c + 1, v.real); break;
          case SQLITE_TEXT: sqlite3_bind_text64(insert, c + 1, t.bytes.data() + v.at, v.size, SQLITE_STATIC, SQLITE_UTF8); break;
          case SQLITE_BLOB: sqlite3_bind_blob64(insert, c + 1, t.bytes.data() + v.at, v.size, SQLITE_STATIC); break;
          default: sqlite3_bind_null(insert, c + 1);
        }
      }
      if (sqlite3_step(insert) != SQLITE_DONE) fail(db, "a row of " + t.name);
      sqlite3_reset(insert);
      ++rows;
    }
    sqlite3_finalize(insert);
    for (const std::string& index : t.indexes) exec(db, index);
    exec(db, "COMMIT");
  }
  if (sqlite3_close(db) != SQLITE_OK) fail(db, temp);
  const int fd = ::open(temp.c_str(), O_RDONLY | O_CLOEXEC);
  const int dir = ::open(out.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0 || dir < 0 || ::fsync(fd) != 0 || ::rename(temp.c_str(), out.c_str()) != 0 || ::fsync(dir) != 0) {
    std::fprintf(stderr, "bench_sqlite_floor: %s: %s\n", out.c_str(), std::strerror(errno));
    return 1;
  }
  ::close(fd);
  ::close(dir);
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  std::printf("%zu tables, %ld rows written in %.1f ms\n", tables.size(), rows, ms);
  return 0;
}
