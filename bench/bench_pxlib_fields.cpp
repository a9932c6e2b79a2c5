// bench_pxlib_fields: what a program built on pxlib does to learn the structure of every table
// of a folder, for comparison with `pdx listing --all`.
//
//   bench_pxlib_fields DIR
//
// Lists the files of DIR whose names end in ".db" (any letter case), sorted by name, and opens
// each with pxlib: PX_new, PX_open_file, every field's name, type, length and decimals, then
// PX_close and PX_delete. Prints one line: the tables opened, the tables pxlib refused and the
// fields read. Exit status 0 when every table opened, 1 when one did not, 2 for bad usage.
extern "C" {
#include <paradox.h>
}

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Problems {
  std::string table;
  int count = 0;
};

// pxlib reports through this; the first message of a table is shown, the rest counted.
void on_message(pxdoc_t*, int, const char* msg, void* data) {
  auto* p = static_cast<Problems*>(data);
  if (p->count++ == 0) std::fprintf(stderr, "bench_pxlib_fields: %s: %s\n", p->table.c_str(), msg);
}

bool ends_in_db(const std::string& name) {
  if (name.size() < 4) return false;
  const std::string ext = name.substr(name.size() - 3);
  return ext[0] == '.' && (ext[1] == 'd' || ext[1] == 'D') && (ext[2] == 'b' || ext[2] == 'B');
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: bench_pxlib_fields DIR\n", stderr);
    return 2;
  }
  std::vector<fs::path> tables;
  std::error_code ec;
  for (fs::directory_iterator it(argv[1], ec), end; !ec && it != end; it.increment(ec))
    if (it->is_regular_file() && ends_in_db(it->path().filename().string())) tables.push_back(it->path());
  if (ec) {
    std::fprintf(stderr, "bench_pxlib_fields: %s: %s\n", argv[1], ec.message().c_str());
    return 1;
  }
  std::sort(tables.begin(), tables.end());

  PX_boot();
  long opened = 0, refused = 0, fields = 0;
  unsigned long checksum = 0;
  for (const auto& table : tables) {
    Problems problems{table.string()};
    pxdoc_t* doc = PX_new3(on_message, nullptr, nullptr, nullptr, &problems);
    if (doc == nullptr || PX_open_file(doc, table.c_str()) != 0) {
      ++refused;
      if (doc) PX_delete(doc);
      continue;
    }
    const int n = PX_get_num_fields(doc);
    for (int i = 0; i < n; ++i) {
      const pxfield_t* f = PX_get_field(doc, i);
      if (f == nullptr) continue;
      checksum += static_cast<unsigned char>(f->px_ftype) + static_cast<unsigned>(f->px_flen) + static_cast<unsigned>(f->px_fdc);
      if (f->px_fname) checksum += static_cast<unsigned char>(f->px_fname[0]);
      ++fields;
    }
    PX_close(doc);
    PX_delete(doc);
    ++opened;
  }
  PX_shutdown();
  std::printf("%ld tables opened, %ld refused, %ld fields (checksum %lu)\n", opened, refused, fields, checksum);
  return refused ? 1 : 0;
}
