// bench_make_tables: fills a folder with level-7 tables for the many-tables benchmark.
//
//   bench_make_tables DIR PREFIX COUNT BYTES [FIRST]
//
// Creates COUNT tables DIR/<PREFIX><n>.DB, n = FIRST, FIRST+1, ... (FIRST defaults to 1, n is
// written with five digits), each keyed on a Long field, with a required field (.VAL) and two
// secondary indexes (.XG0/.YG0, .XG1/.YG1). Tables differ a little from one another: every
// fourth carries no extra field, the others one, two or three more (Money, Short, Timestamp).
//
// BYTES is the size the data file is to reach: the table gets as many records as fill that
// many bytes of data blocks. BYTES 0 gives tables of 0 to 19 records (n modulo 20), a few KiB.
// A number followed by "r" (1000000r) is a count of records instead.
// Exit status 0 when every table was made, 1 on the first failure (the message names the file),
// 2 for bad usage.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "paradox/create_table.h"
#include "paradox/header.h"

namespace {

constexpr int kBlockBytes = 4096;   // the block size create_table picks for these records
constexpr int kHeaderBytes = 2048;  // the header size it writes

paradox::NewTable structure_of(int n) {
  paradox::NewTable t;
  t.fields = {
      {"Id", paradox::kLong, 4, true},
      {"Name", paradox::kAlpha, 16, false},
      {"Amount", paradox::kNumber, 8, false},
      {"Day", paradox::kDate, 4, false},
      {"Note", paradox::kAlpha, 200, false},
      {"Active", paradox::kLogical, 1, false},
  };
  const int extra = n % 4;
  if (extra >= 1) t.fields.push_back({"Price", paradox::kMoney, 8, false});
  if (extra >= 2) t.fields.push_back({"Code", paradox::kShort, 2, false});
  if (extra >= 3) t.fields.push_back({"Changed", paradox::kTimestamp, 8, false});
  t.key_fields = 1;
  t.secondary = {
      {"ByName", {1}, true, false, false},
      {"ByDayName", {3, 1}, false, true, false},
  };
  return t;
}

int record_bytes(const paradox::NewTable& t) {
  int bytes = 0;
  for (const auto& f : t.fields) bytes += f.size_byte;
  return bytes;
}

void add_records(paradox::NewTable& t, long count) {
  t.records.reserve(static_cast<std::size_t>(count));
  for (long i = 0; i < count; ++i) {
    std::vector<std::optional<std::string>> row;
    row.push_back(std::to_string(i + 1));
    row.push_back("Name " + std::to_string(i));
    row.push_back(std::to_string(i) + ".25");
    char day[16];
    std::snprintf(day, sizeof day, "%04d-%02d-%02d", static_cast<int>(1990 + i % 30), static_cast<int>(1 + i % 12),
                  static_cast<int>(1 + i % 28));
    row.push_back(day);
    row.push_back(i % 3 == 0 ? std::optional<std::string>() : std::optional<std::string>("A note on record " + std::to_string(i)));
    row.push_back(i % 2 ? "True" : "False");
    if (t.fields.size() > 6) row.push_back(std::to_string(i % 1000) + ".50");
    if (t.fields.size() > 7) row.push_back(std::to_string(i % 30000));
    if (t.fields.size() > 8) row.push_back("2001-02-03 04:05:06");
    t.records.push_back(std::move(row));
  }
}

// Moves every file of `from` into `to`; throws when a file of that name is there already.
void move_all(const std::filesystem::path& from, const std::filesystem::path& to) {
  for (const auto& e : std::filesystem::directory_iterator(from)) {
    const std::filesystem::path target = to / e.path().filename();
    if (std::filesystem::exists(target)) throw std::runtime_error(target.string() + ": the file exists already");
    std::filesystem::rename(e.path(), target);
  }
}

int usage() {
  std::fputs("usage: bench_make_tables DIR PREFIX COUNT BYTES [FIRST]\n", stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5 && argc != 6) return usage();
  const std::filesystem::path dir = argv[1];
  const std::string prefix = argv[2];
  char* end = nullptr;
  const long count = std::strtol(argv[3], &end, 10);
  if (*end != '\0' || count < 0) return usage();
  const long long bytes = std::strtoll(argv[4], &end, 10);
  const bool as_records = *end == 'r' && end[1] == '\0';
  if ((*end != '\0' && !as_records) || bytes < 0) return usage();
  long first = 1;
  if (argc == 6) {
    first = std::strtol(argv[5], &end, 10);
    if (*end != '\0' || first < 0 || first + count > 99999) return usage();
  }
  // Each table is made in an empty folder of its own and then moved beside the others:
  // create_table looks through the whole folder for files of the same name, which would make
  // filling a folder of thousands of tables slow.
  std::error_code ec;
  const std::filesystem::path scratch = dir / (".bench_make_tables-" + std::to_string(::getpid()));
  if (!std::filesystem::create_directory(scratch, ec)) {
    std::fprintf(stderr, "bench_make_tables: %s: cannot make the folder: %s\n", scratch.c_str(), ec.message().c_str());
    return 1;
  }
  for (long n = first; n < first + count; ++n) {
    paradox::NewTable t = structure_of(static_cast<int>(n));
    long records = n % 20;
    if (as_records) {
      records = static_cast<long>(bytes);
    } else if (bytes > 0) {
      const long per_block = (kBlockBytes - 6) / record_bytes(t);
      const long blocks = std::max(1LL, (bytes - kHeaderBytes) / kBlockBytes);
      records = blocks * per_block;
    }
    add_records(t, records);
    char name[24];
    std::snprintf(name, sizeof name, "%05ld", n);
    try {
      paradox::create_table(scratch, prefix + name, t);
      move_all(scratch, dir);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "bench_make_tables: %s\n", e.what());
      std::filesystem::remove_all(scratch, ec);
      return 1;
    }
  }
  std::filesystem::remove(scratch, ec);
  return 0;
}
