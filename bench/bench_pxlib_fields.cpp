// bench_pxlib_fields: what a program built on pxlib does to learn the structure of every table
// of a folder, for comparison with `pdx listing --all`.
//
//   bench_pxlib_fields DIR [SIZES OUTDIR]
//
// Lists the files of DIR whose names end in ".db" (any letter case), sorted by name, and opens
// each with pxlib: PX_new, PX_open_file, every field's name, type, length and decimals, then
// PX_close and PX_delete. Prints one line: the tables opened, the tables pxlib refused and the
// fields read. Exit status 0 when every table opened, 1 when one did not, 2 for bad usage.
//
// With SIZES (lines "SIZE NAME.txt", the listings of an earlier `pdx listing --all` run, as
// find OUTDIR -type f -printf '%s %f\n' gives them) and OUTDIR, it does what pdx does, as
// durably: for each table it also opens its index files with pxlib (the .PX read and added to
// the table, each .Xnn and .XGn opened and its fields read), writes a listing of the table's
// fields of the size pdx's listing has under a temporary name in OUTDIR (made when missing),
// then flushes the file system once, gives every listing its name and flushes the folder.
extern "C" {
#include <paradox.h>
}

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <strings.h>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "write_all.h"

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

bool ends_in_index(const std::string& name, const std::string& stem) {
  if (name.size() != stem.size() + 4 || name.compare(0, stem.size(), stem) != 0 || name[stem.size()] != '.') return false;
  const char x = name[stem.size() + 1];
  const char g = name[stem.size() + 2];
  return (x == 'x' || x == 'X') && (g == 'g' || g == 'G' || std::isxdigit(static_cast<unsigned char>(g)));
}

bool has_extension(const std::string& name, const std::string& stem, const char* ext) {
  return name.size() == stem.size() + 1 + std::char_traits<char>::length(ext) && name.compare(0, stem.size(), stem) == 0 &&
         name[stem.size()] == '.' && strcasecmp(name.c_str() + stem.size() + 1, ext) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 4) {
    std::fputs("usage: bench_pxlib_fields DIR [SIZES OUTDIR]\n", stderr);
    return 2;
  }
  const bool write = argc == 4;
  std::vector<fs::path> tables;
  std::vector<std::string> names;  // every file of DIR, for the index files of each table
  std::error_code ec;
  for (fs::directory_iterator it(argv[1], ec), end; !ec && it != end; it.increment(ec)) {
    if (write) names.push_back(it->path().filename().string());
    if (it->is_regular_file() && ends_in_db(it->path().filename().string())) tables.push_back(it->path());
  }
  if (ec) {
    std::fprintf(stderr, "bench_pxlib_fields: %s: %s\n", argv[1], ec.message().c_str());
    return 1;
  }
  std::sort(tables.begin(), tables.end());
  std::sort(names.begin(), names.end());

  std::map<std::string, size_t> sizes;  // the listing's name, and its size
  int out = -1;
  if (write) {
    std::FILE* list = std::fopen(argv[2], "r");
    if (!list) {
      std::fprintf(stderr, "bench_pxlib_fields: %s cannot be read\n", argv[2]);
      return 1;
    }
    unsigned long size = 0;
    char name[4096];
    while (std::fscanf(list, "%lu %4095[^\n]", &size, name) == 2) sizes[name] = size;
    std::fclose(list);
    fs::create_directories(argv[3], ec);
    out = ::open(argv[3], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (out < 0) {
      std::fprintf(stderr, "bench_pxlib_fields: %s cannot be opened\n", argv[3]);
      return 1;
    }
  }
  std::vector<std::pair<std::string, std::string>> renames;  // temporary name, listing name
  long failed_writes = 0;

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
    std::string text;
    for (int i = 0; i < n; ++i) {
      const pxfield_t* f = PX_get_field(doc, i);
      if (f == nullptr) continue;
      checksum += static_cast<unsigned char>(f->px_ftype) + static_cast<unsigned>(f->px_flen) + static_cast<unsigned>(f->px_fdc);
      if (f->px_fname) checksum += static_cast<unsigned char>(f->px_fname[0]);
      ++fields;
      if (write) {
        text += "  Field ";
        text += f->px_fname ? f->px_fname : "";
        text += " type " + std::to_string(f->px_ftype) + " size " + std::to_string(f->px_flen) + "\n";
      }
    }
    if (write) {
      const std::string stem = table.stem().string();
      // The primary index, read and added to the table; each secondary index opened.
      std::vector<pxdoc_t*> indexes;
      for (auto it = std::lower_bound(names.begin(), names.end(), stem); it != names.end() && it->compare(0, stem.size(), stem) == 0; ++it) {
        const std::string path = (table.parent_path() / *it).string();
        if (has_extension(*it, stem, "px")) {
          pxdoc_t* px = PX_new3(on_message, nullptr, nullptr, nullptr, &problems);
          if (px && PX_open_file(px, path.c_str()) == 0 && PX_read_primary_index(px) == 0 && PX_add_primary_index(doc, px) == 0) {
            indexes.push_back(px);
            text += "  primary index\n";
          } else if (px) {
            PX_delete(px);
          }
        } else if (ends_in_index(*it, stem)) {
          pxdoc_t* x = PX_new3(on_message, nullptr, nullptr, nullptr, &problems);
          if (x && PX_open_file(x, path.c_str()) == 0) {
            for (int i = 0; i < PX_get_num_fields(x); ++i)
              if (const pxfield_t* f = PX_get_field(x, i); f && f->px_fname) text += std::string("  index on ") + f->px_fname + "\n";
            PX_close(x);
          }
          if (x) PX_delete(x);
        }
      }
      // The listing, as long as pdx's.
      const std::string name = table.stem().string() + ".txt";
      const auto size = sizes.find(name);
      text.resize(size == sizes.end() ? text.size() : size->second, ' ');
      const std::string temp = ".pxlib-" + std::to_string(::getpid()) + "-" + std::to_string(renames.size()) + ".tmp";
      const int fd = ::openat(out, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
      if (fd >= 0 && write_all(fd, text)) {
        renames.emplace_back(temp, name);
      } else {
        ++failed_writes;
      }
      if (fd >= 0) ::close(fd);
      PX_close(doc);
      PX_delete(doc);
      for (pxdoc_t* x : indexes) {
        PX_close(x);
        PX_delete(x);
      }
      ++opened;
      continue;
    }
    PX_close(doc);
    PX_delete(doc);
    ++opened;
  }
  PX_shutdown();
  if (write) {
    if (::syncfs(out) != 0) ++failed_writes;
    for (const auto& [temp, name] : renames)
      if (::renameat(out, temp.c_str(), out, name.c_str()) != 0) ++failed_writes;
    if (::fsync(out) != 0) ++failed_writes;
    ::close(out);
    if (failed_writes) std::fprintf(stderr, "bench_pxlib_fields: %ld listings could not be written\n", failed_writes);
  }
  std::printf("%ld tables opened, %ld refused, %ld fields (checksum %lu)\n", opened, refused, fields, checksum);
  return refused || failed_writes ? 1 : 0;
}
