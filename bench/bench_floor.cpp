// bench_floor: the least any program must do to learn the structure of every table of a folder,
// for comparison with `pdx listing --all` and the pxlib program.
//
//   bench_floor DIR
//   bench_floor --evict DIR
//
// Lists DIR once and, for every file whose name ends in ".db" (any letter case), opens it and
// the files beside it that pdx reads for a table's structure (.PX, .VAL, .Xnn, .XGn: same name,
// any letter case), reads the first 4 KiB of each with one pread, and closes it. Prints one
// line: the tables and the files read. Exit status 0, 1 when a file could not be read, 2 for
// bad usage. With --evict it asks the kernel to drop the cached pages of every file of DIR
// instead (posix_fadvise), for cold runs where dropping the whole cache is not permitted.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <unordered_map>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string lowered(std::string s) {
  for (auto& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

bool hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// .db, .px, .val, .xnn, .xgn (lower-cased, without the dot).
bool wanted(const std::string& ext) {
  return ext == "db" || ext == "px" || ext == "val" ||
         (ext.size() == 3 && ext[0] == 'x' && (ext[1] == 'g' || hex(ext[1])) && hex(ext[2]));
}

}  // namespace

int evict(const char* dir) {
  std::error_code ec;
  long n = 0;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const int fd = ::open(it->path().c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) continue;
    ::fdatasync(fd);
    n += ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED) == 0;
    ::close(fd);
  }
  std::printf("%ld files dropped from the cache\n", n);
  return ec ? 1 : 0;
}

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--evict") return evict(argv[2]);
  if (argc != 2) {
    std::fputs("usage: bench_floor [--evict] DIR\n", stderr);
    return 2;
  }
  // The files of each table, by lower-cased name without extension.
  std::unordered_map<std::string, std::vector<fs::path>> families;
  std::vector<std::string> tables;
  std::error_code ec;
  for (fs::directory_iterator it(argv[1], ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    const auto dot = name.rfind('.');
    if (dot == std::string::npos) continue;
    const std::string ext = lowered(name.substr(dot + 1)), stem = lowered(name.substr(0, dot));
    if (!wanted(ext)) continue;
    families[stem].push_back(it->path());
    if (ext == "db") tables.push_back(stem);
  }
  if (ec) {
    std::fprintf(stderr, "bench_floor: %s: %s\n", argv[1], ec.message().c_str());
    return 1;
  }
  std::sort(tables.begin(), tables.end());
  long files = 0, bytes = 0;
  int status = 0;
  char buf[4096];
  for (const auto& t : tables) {
    for (const auto& p : families[t]) {
      const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
      const ssize_t n = fd < 0 ? -1 : ::pread(fd, buf, sizeof buf, 0);
      if (fd >= 0) ::close(fd);
      if (n < 0) {
        std::fprintf(stderr, "bench_floor: %s: cannot be read\n", p.c_str());
        status = 1;
        continue;
      }
      ++files;
      bytes += n;
    }
  }
  std::printf("%zu tables, %ld files read, %ld bytes\n", tables.size(), files, bytes);
  return status;
}
