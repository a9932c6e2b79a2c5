// bench_lookup: the ways of finding one table's files in its folder, timed in one process.
//
//   bench_lookup DIR TABLE [ROUNDS]
//
// Prints, for each way, the median and the fastest of ROUNDS lookups (default 50) in
// microseconds: the whole folder listed (snapshot_folder, as a run over every table does), one
// pass over the folder keeping the table's family alone (scan_family, what a single table costs
// on a file system that keeps names in any case when there is no kept index), the family's
// names looked up one by one (probe_family, what it costs where the folder folds case), and the
// kept index: read from its file and checked, the family taken from it (what a lookup in a
// settled folder costs a new process), and made and written (what the pass that finds no
// index adds). The index ways need a settled folder (unchanged for two seconds) on a file
// system where indexes are kept, and write into the user's cache folder ($XDG_CACHE_HOME);
// elsewhere they say why they were left out. Each way must find the same data file; exit
// status 1 when one does not, 2 for bad usage.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "paradox/folder_index.h"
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
  // The kept index: what a new process does with it, and what writing it costs.
  auto stamp_now = [&] {
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0) throw std::runtime_error("the folder cannot be read");
    return paradox::folder_stamp(st);
  };
  auto from_index = [&] {
    const paradox::FolderStamp stamp = stamp_now();
    const auto index = paradox::read_folder_index(stamp);
    if (!index) throw std::runtime_error("no index was kept for the folder");
    auto found = std::make_shared<paradox::FolderSnapshot>();
    found->dir = dir;
    std::string key = table;
    for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const paradox::IndexedEntry& e : index->family(table)) found->by_stem[key].push_back({e.name, e.regular, e.directory});
    return std::shared_ptr<const paradox::FolderSnapshot>(found);
  };
  std::vector<paradox::IndexedEntry> entries;
  const auto listing = paradox::snapshot_folder(dir);
  for (const auto& [stem, named] : listing->by_stem)
    for (const auto& e : named)
      if (paradox::is_indexed_name(e.name)) entries.push_back({e.name, e.regular, e.directory, false});
  auto write_index = [&] {
    const paradox::FolderStamp stamp = stamp_now();
    const std::vector<std::uint8_t> bytes = paradox::encode_folder_index(stamp, entries);
    if (!paradox::write_folder_index(stamp, bytes)) throw std::runtime_error("the index cannot be written");
    return paradox::scan_family(dir, table);
  };
  std::string no_index;  // why the index ways are left out
  {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0 && !paradox::folder_index_suits(fd)) no_index = "the folder's file system keeps no index";
    if (fd >= 0) ::close(fd);
    if (no_index.empty() && !paradox::folder_index_enabled()) no_index = "PDXSCRIBE_NO_CACHE is set";
    if (no_index.empty() && !paradox::folder_settled(stamp_now())) no_index = "the folder changed less than two seconds ago";
  }
  struct Way {
    const char* name;
    std::function<std::shared_ptr<const paradox::FolderSnapshot>()> find;
    bool needs_index = false;
  };
  const Way ways[] = {
      {"whole folder listed", [&] { return paradox::snapshot_folder(dir); }},
      {"one pass, the family kept", [&] { return paradox::scan_family(dir, table); }},
      {"the family's names looked up", [&] { return paradox::probe_family(dir, table); }},
      {"pass + index made and written", write_index, true},
      {"the kept index read", from_index, true},
  };
  int status = 0;
  for (const Way& way : ways) {
    if (way.needs_index && !no_index.empty()) {
      std::printf("%-30s left out: %s\n", way.name, no_index.c_str());
      continue;
    }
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
