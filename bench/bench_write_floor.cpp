// bench_write_floor: the least `pdx listing --all` must do to put its listings on disk, with
// nothing read: the same files, written as durably as pdx writes them.
//
//   bench_write_floor LIKE OUTDIR [THREADS]
//
// LIKE is the output folder of an earlier pdx run, or a file of lines "SIZE NAME" that lists
// one (find DIR -type f -printf '%s %f\n'), so that a cold run reads no folder of it. For every
// regular file it lists, writes a file of the same name and size into OUTDIR, on THREADS threads (default: one a processor), each file
// started on its way to the disk at once, as pdx does it: into an OUTDIR that exists, each file
// under a temporary name, then one flush of the file system, the renames and one flush of the
// folder; an OUTDIR that does not exist is made as a temporary folder beside it with the files
// under their own names, then one flush, the folder's rename and one flush of the folder above.
// Prints one line: the files and bytes written. Exit status 0, 1 when a file could not be
// written, 2 for bad usage.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "write_all.h"

namespace fs = std::filesystem;

namespace {

struct Item {
  std::string name;
  size_t size = 0;
  std::string temp;
  bool written = false;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4) {
    std::fputs("usage: bench_write_floor LIKE OUTDIR [THREADS]\n", stderr);
    return 2;
  }
  int threads = argc == 4 ? std::atoi(argv[3]) : static_cast<int>(std::thread::hardware_concurrency());
  if (threads < 1) threads = 1;

  std::vector<Item> items;
  std::error_code ec;
  if (fs::is_directory(argv[1], ec)) {
    for (fs::directory_iterator it(argv[1], ec), end; !ec && it != end; it.increment(ec)) {
      if (!it->is_regular_file(ec)) continue;
      items.push_back({it->path().filename().string(), static_cast<size_t>(it->file_size(ec)), {}, false});
    }
  } else if (std::FILE* list = std::fopen(argv[1], "r")) {
    unsigned long size = 0;
    char name[4096];
    while (std::fscanf(list, "%lu %4095[^\n]", &size, name) == 2) items.push_back({name, size, {}, false});
    std::fclose(list);
  } else {
    ec = std::make_error_code(std::errc::no_such_file_or_directory);
  }
  if (ec) {
    std::fprintf(stderr, "bench_write_floor: %s: %s\n", argv[1], ec.message().c_str());
    return 1;
  }
  const fs::path out = fs::absolute(argv[2]);
  const bool whole = !fs::exists(fs::symlink_status(out, ec));
  const std::string building = "." + out.filename().string() + ".floor-" + std::to_string(::getpid()) + ".tmp";
  const int parent = ::open(out.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (whole && parent >= 0) ::mkdirat(parent, building.c_str(), 0777);
  const int dir = whole ? ::openat(parent, building.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                        : ::open(argv[2], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) {
    std::fprintf(stderr, "bench_write_floor: %s: cannot be opened\n", argv[2]);
    return 1;
  }

  std::atomic<size_t> next{0};
  std::atomic<int> failures{0};
  auto work = [&] {
    std::string bytes;
    for (size_t i; (i = next.fetch_add(1)) < items.size();) {
      Item& item = items[i];
      item.temp = whole ? item.name : ".floor-" + std::to_string(::getpid()) + "-" + std::to_string(i) + ".tmp";
      bytes.assign(item.size, 'x');
      const int fd = ::openat(dir, item.temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
      const bool ok = fd >= 0 && write_all(fd, bytes);
      if (fd >= 0) {
        (void)::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
        ::close(fd);
      }
      item.written = ok;
      if (!ok) failures.fetch_add(1);
    }
  };
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) pool.emplace_back(work);
  for (auto& t : pool) t.join();

  if (::syncfs(dir) != 0) failures.fetch_add(1);
  long files = 0, bytes = 0;
  for (const auto& item : items) {
    if (!item.written) continue;
    if (!whole && ::renameat(dir, item.temp.c_str(), dir, item.name.c_str()) != 0) {
      failures.fetch_add(1);
      continue;
    }
    ++files;
    bytes += static_cast<long>(item.size);
  }
  if (whole && ::renameat(parent, building.c_str(), parent, out.filename().c_str()) != 0) failures.fetch_add(1);
  if (::fsync(whole ? parent : dir) != 0) failures.fetch_add(1);
  ::close(dir);
  if (parent >= 0) ::close(parent);
  std::printf("%ld files written, %ld bytes\n", files, bytes);
  if (failures) std::fprintf(stderr, "bench_write_floor: %d files could not be written\n", failures.load());
  return failures ? 1 : 0;
}
