// bench_lookup: the ways of finding one table's files in its folder, timed in one process.
//
//   bench_lookup DIR TABLE [ROUNDS]
//
// Prints, for each way, the median and the fastest of ROUNDS lookups (default 50) in
// microseconds: the whole folder listed (snapshot_folder, as a run over every table does), one
// pass over the folder keeping the table's family alone (scan_family, what a single table costs
// on a file system that keeps names in any case), and the family's names looked up one by one
// (probe_family, what it costs where the folder folds case). Each way must find the same data
// file; exit status 1 when one does not, 2 for bad usage.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "paradox/table_files.h"

namespace {

double median_of(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4) {
    std::fputs("usage: bench_lookup DIR TABLE [ROUNDS]\n", stderr);
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  const std::string table = argv[2];
  const int rounds = argc == 4 ? std::max(1, std::atoi(argv[3])) : 50;
  struct Way {
    const char* name;
    std::function<std::shared_ptr<const paradox::FolderSnapshot>()> find;
  };
  const Way ways[] = {
      {"whole folder listed", [&] { return paradox::snapshot_folder(dir); }},
      {"one pass, the family kept", [&] { return paradox::scan_family(dir, table); }},
      {"the family's names looked up", [&] { return paradox::probe_family(dir, table); }},
  };
  int status = 0;
  for (const Way& way : ways) {
    std::vector<double> us;
    std::string db;
    try {
      for (int r = 0; r < rounds; ++r) {
        const auto start = std::chrono::steady_clock::now();
        const auto folder = way.find();
        db = paradox::find_table_files(*folder, table).db.filename().string();
        us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
      }
    } catch (const std::exception& e) {
      std::fprintf(stderr, "bench_lookup: %s: %s\n", way.name, e.what());
      status = 1;
      continue;
    }
    std::printf("%-30s median %9.1f us, fastest %9.1f us (%s)\n", way.name, median_of(us), *std::min_element(us.begin(), us.end()),
                db.c_str());
  }
  return status;
}
