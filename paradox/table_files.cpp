#include "paradox/table_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <sys/ioctl.h>
#include <sys/vfs.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <system_error>

#include "paradox/bytes.h"
#include "paradox/folder_index.h"
#include "paradox/record.h"

namespace paradox {

namespace fs = std::filesystem;
using detail::fail;

namespace {

// A .VAL holds at most 255 entries of a few hundred bytes each plus referential-integrity
// records; nothing real comes near this bound.
constexpr std::uint64_t kMaxValidityBytes = 4u << 20;

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_text(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

std::string lowered(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = lower(c);
  return out;
}

bool is_hex(char c) { return (c >= '0' && c <= '9') || (lower(c) >= 'a' && lower(c) <= 'f'); }

// Companion kinds by extension (without the dot, any case).
enum class Companion { None, Primary, Validity, Single, Composite };

Companion companion_kind(std::string_view ext) {
  const std::string e = lowered(ext);
  if (e == "px") return Companion::Primary;
  if (e == "val") return Companion::Validity;
  if (e.size() == 3 && e[0] == 'x' && e[1] == 'g' && is_hex(e[2])) return Companion::Composite;
  if (e.size() == 3 && e[0] == 'x' && is_hex(e[1]) && is_hex(e[2])) return Companion::Single;
  return Companion::None;
}

void split_name(const std::string& name, std::string& stem, std::string& ext) {
  const auto dot = name.rfind('.');
  if (dot == std::string::npos) {
    stem = name;
    ext.clear();
  } else {
    stem = name.substr(0, dot);
    ext = name.substr(dot + 1);
  }
}

// "a folder", "a named pipe", ...: what a file that is no regular file is.
const char* kind_of(fs::file_type type) {
  switch (type) {
    case fs::file_type::directory: return "a folder";
    case fs::file_type::fifo: return "a named pipe";
    case fs::file_type::socket: return "a socket";
    case fs::file_type::block:
    case fs::file_type::character: return "a device";
    default: return "no regular file";
  }
}

// An entry with a table file's name that is no regular file (a folder, a pipe, a link that
// leads nowhere or in a loop) cannot be used: the error says what it is.
[[noreturn]] void refuse_special(const fs::path& path) {
  std::error_code ec;
  const fs::file_status st = fs::status(path, ec);
  if (ec) fail(ErrorKind::Io, path.string(), "the file cannot be opened: " + ec.message());
  fail(ErrorKind::Io, path.string(), std::string("the file is ") + kind_of(st.type()) + ", not a regular file");
}

// A regular file open for reading, with the size fstat gave when it was opened.
class File {
public:
  File(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File() { ::close(fd_); }
  int fd() const { return fd_; }
  std::uint64_t size() const { return size_; }

private:
  int fd_;
  std::uint64_t size_;
};

// Opens a regular file for reading: one open and one fstat. The file is opened without
// waiting, so that a named pipe in its place is refused instead of blocking until someone
// writes to it.
File open_file(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    if (err == ENOENT || err == ENOTDIR) fail(ErrorKind::NotFound, path.string(), "the file does not exist");
    fail(ErrorKind::Io, path.string(), std::string("the file cannot be opened: ") + std::strerror(err));
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    refuse_special(path);
  }
  return File(fd, static_cast<std::uint64_t>(st.st_size));
}

// Reads up to `count` bytes at `offset` into `out` from `at` on; returns how many came
// (fewer when the file ends first).
std::size_t read_into(const File& f, const fs::path& path, std::uint64_t offset, std::uint8_t* out, std::size_t count) {
  std::size_t got = 0;
  while (got < count) {
    const ssize_t n = ::pread(f.fd(), out + got, count - got, static_cast<off_t>(offset + got));
    if (n < 0) {
      if (errno == EINTR) continue;
      fail(ErrorKind::Io, path.string(), std::string("read failed: ") + std::strerror(errno));
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got;
}

// Reads `count` bytes at `offset` (fewer when the file ends first).
std::vector<std::uint8_t> read_at(const File& f, const fs::path& path, std::uint64_t offset, std::size_t count) {
  std::vector<std::uint8_t> buf(count);
  buf.resize(read_into(f, path, offset, buf.data(), count));
  return buf;
}

// What the first read of a file takes: every real header but those of the widest tables.
constexpr std::size_t kFirstRead = 4096;

// The header of a Paradox file: its first bytes up to the stored header size, in one read
// for nearly every file.
std::vector<std::uint8_t> read_header(const fs::path& path, std::uint64_t* file_size = nullptr) {
  const File f = open_file(path);
  if (file_size) *file_size = f.size();
  std::vector<std::uint8_t> buf(static_cast<std::size_t>(std::min<std::uint64_t>(f.size(), kFirstRead)));
  std::size_t got = read_into(f, path, 0, buf.data(), buf.size());
  const std::size_t need = static_cast<std::size_t>(std::min<std::uint64_t>(f.size(), header_bytes_needed(std::span(buf.data(), got))));
  if (need > got && got == buf.size()) {
    buf.resize(need);
    got += read_into(f, path, got, buf.data() + got, need - got);
  }
  buf.resize(std::min(got, need));
  return buf;
}

std::vector<std::uint8_t> read_validity(const fs::path& path) {
  const File f = open_file(path);
  if (f.size() > kMaxValidityBytes) {
    fail(ErrorKind::Corrupt, path.string(), "a validity-check file of " + std::to_string(f.size()) + " bytes is far beyond what a table needs");
  }
  return read_at(f, path, 0, static_cast<std::size_t>(f.size()));
}

struct Part {
  std::string name;
  std::span<const std::uint8_t> bytes;
};

// The checks shared by the file edge and the in-memory entry point.
OpenedTable assemble(const Part& db, std::uint64_t db_size, const std::optional<Part>& px, const std::optional<Part>& val,
                     const std::vector<Part>& secondary) {
  OpenedTable t;
  t.header = parse_table_header(db.bytes, db.name);
  t.db_file_size = db_size;
  if (t.header.num_records > 0 || t.header.first_block > 0) {
    const int first = std::max(t.header.first_block, 1);
    const std::uint64_t end = block_file_offset(t.header, first) + static_cast<std::uint64_t>(t.header.block_size);
    if (end > db_size) {
      fail(ErrorKind::Truncated, db.name,
           "the file of " + std::to_string(db_size) + " bytes ends inside its first data block (block " + std::to_string(first) +
               " needs " + std::to_string(end) + " bytes)");
    }
  }
  if (px) {
    t.primary = parse_primary_index(px->bytes, px->name, t.header);
  } else if (t.header.key_fields > 0) {
    PrimaryIndexInfo info;
    info.key_fields = t.header.key_fields;
    t.primary = info;
  }
  for (const Part& x : secondary) t.secondary.push_back(parse_secondary_index(x.bytes, x.name, t.header));
  if (val) t.validity = parse_validity(val->bytes, val->name, t.header);
  return t;
}

std::vector<std::uint8_t> first_record_named(std::span<const std::uint8_t> block, const TableHeader& h, const std::string& name) {
  try {
    return first_record(block, h, static_cast<std::uint32_t>(h.first_block));
  } catch (const Error& e) {
    throw Error(e.kind(), name, e.detail());
  }
}

// The folder's entries. Opening a table looks up its family among them, so that the cost of
// an open does not grow with the number of files in the folder: a folder is listed once and
// listed again only when its entries change. A folder changed within the last two seconds is
// listed afresh every time, since a second change within the same clock tick would not show
// in its time stamp.
std::shared_ptr<const FolderSnapshot> list_folder(const fs::path& dir) {
  struct stat st;
  if (::stat(dir.c_str(), &st) != 0) {
    const int err = errno;
    fail(ErrorKind::Io, dir.string(), std::string("the folder cannot be listed: ") + std::strerror(err));
  }
  const FolderStamp stamp = folder_stamp(st);
  const bool is_settled = folder_settled(stamp);

  static std::mutex mutex;
  static std::map<std::string, std::pair<FolderStamp, std::shared_ptr<const FolderSnapshot>>> cache;
  const std::string key = dir.lexically_normal().string();
  if (is_settled) {
    std::lock_guard<std::mutex> lock(mutex);
    auto it = cache.find(key);
    if (it != cache.end() && it->second.first == stamp) return it->second.second;
  }

  auto listing = snapshot_folder(dir);
  if (is_settled) {
    std::lock_guard<std::mutex> lock(mutex);
    if (cache.size() >= 64) cache.clear();
    cache[key] = {stamp, listing};
  }
  return listing;
}

// True when the folder open as fd finds a name in any letter case and holds one name for all
// its spellings: a case-folding ext4 or f2fs folder, FAT and exFAT.
bool folds_case(int fd) {
  int flags = 0;
  if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_CASEFOLD_FL) != 0) return true;
  struct statfs fs_info;
  if (::fstatfs(fd, &fs_info) != 0) return false;
  constexpr long kExfat = 0x2011BAB0;
  return fs_info.f_type == MSDOS_SUPER_MAGIC || fs_info.f_type == kExfat;
}

// What the entry `name` of the folder open as fd leads to now, following a link: a regular
// file, a folder, or neither (also when it leads nowhere).
void follow(int fd, const char* name, bool& regular, bool& directory) {
  struct stat st;
  const bool there = ::fstatat(fd, name, &st, 0) == 0;
  regular = there && S_ISREG(st.st_mode);
  directory = there && S_ISDIR(st.st_mode);
}

// Sets key to the lower-cased name without its last extension: the key a folder's listing
// holds the name's family under.
void stem_key(const std::string& name, std::string& key) {
  key.assign(name, 0, std::min(name.rfind('.'), name.size()));
  for (auto& c : key) c = lower(c);
}

// Adds entries to a snapshot's lists by their names without extension. An entry of the same
// family as the one before goes where that one went, without looking the family up again:
// the entries of a kept index come family by family.
class EntryAdder {
 public:
  explicit EntryAdder(FolderSnapshot& snapshot) : snapshot_(snapshot) {}
  void add(FolderSnapshot::Entry entry) {
    stem_key(entry.name, key_);
    if (!family_ || key_ != last_key_) {
      family_ = &snapshot_.by_stem[key_];
      if (family_->empty()) family_->reserve(4);
      last_key_ = key_;
    }
    family_->push_back(std::move(entry));
  }

 private:
  FolderSnapshot& snapshot_;
  std::string key_, last_key_;                            // buffers kept for the next entry
  std::vector<FolderSnapshot::Entry>* family_ = nullptr;  // the last entry's (the map keeps it in place)
};

// The entry `name` of the folder open as fd, when there is one.
std::optional<FolderSnapshot::Entry> entry_at(int fd, const std::string& name) {
  struct stat st;
  if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  FolderSnapshot::Entry e{name, S_ISREG(st.st_mode), S_ISDIR(st.st_mode)};
  if (S_ISLNK(st.st_mode) && ::fstatat(fd, name.c_str(), &st, 0) == 0) {
    e.regular = S_ISREG(st.st_mode);
    e.directory = S_ISDIR(st.st_mode);
  }
  return e;
}

const char kHex[] = "0123456789ABCDEF";

}  // namespace

std::shared_ptr<const FolderSnapshot> probe_family(const fs::path& dir, const std::string& stem) {
  auto found = std::make_shared<FolderSnapshot>();
  found->dir = dir;
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) fail(ErrorKind::Io, dir.string(), std::string("the folder cannot be listed: ") + std::strerror(errno));
  auto& entries = found->by_stem[lowered(stem)];
  auto probe = [&](const std::string& ext) {
    if (auto e = entry_at(fd, stem + "." + ext)) entries.push_back(std::move(*e));
  };
  for (const char* ext : {"DB", "PX", "VAL"}) probe(ext);
  for (int i = 0; i < 256; ++i) probe(std::string("X") + kHex[i >> 4] + kHex[i & 15]);
  for (int i = 0; i < 16; ++i) probe(std::string("XG") + kHex[i]);
  ::close(fd);
  return found;
}

std::shared_ptr<const FolderSnapshot> scan_family(const fs::path& dir, const std::string& stem) {
  auto found = std::make_shared<FolderSnapshot>();
  found->dir = dir;
  DIR* d = ::opendir(dir.c_str());
  if (!d) fail(ErrorKind::Io, dir.string(), std::string("the folder cannot be listed: ") + std::strerror(errno));
  auto& entries = found->by_stem[lowered(stem)];
  const std::size_t n = stem.size();
  for (;;) {
    errno = 0;
    const dirent* e = ::readdir(d);
    if (!e) break;
    // The name without its last extension must be the stem, in any case.
    const char* name = e->d_name;
    const char* dot = std::strrchr(name, '.');
    const std::size_t stem_size = dot ? static_cast<std::size_t>(dot - name) : std::strlen(name);
    if (stem_size != n || !same_text(std::string_view(name, n), stem)) continue;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    FolderSnapshot::Entry entry{name, e->d_type == DT_REG, e->d_type == DT_DIR};
    if (e->d_type == DT_LNK || e->d_type == DT_UNKNOWN) {
      if (auto at = entry_at(::dirfd(d), name)) entry = std::move(*at);
    }
    entries.push_back(std::move(entry));
  }
  const int err = errno;
  ::closedir(d);
  if (err != 0) fail(ErrorKind::Io, dir.string(), std::string("the folder cannot be listed: ") + std::strerror(err));
  return found;
}

namespace {

// Closes a descriptor when it goes out of scope.
struct FdCloser {
  int fd;
  ~FdCloser() { ::close(fd); }
};

// One pass over the folder open as fd: every entry the kept index holds, a link marked as one
// and taken for what it leads to now.
std::vector<IndexedEntry> read_indexed_entries(int fd, const fs::path& dir) {
  const int scan = ::dup(fd);
  DIR* d = scan < 0 ? nullptr : ::fdopendir(scan);
  if (!d) {
    const int err = errno;
    if (scan >= 0) ::close(scan);
    fail(ErrorKind::Io, dir.string(), std::string("the folder cannot be listed: ") + std::strerror(err));
  }
  std::vector<IndexedEntry> out;
  for (;;) {
    errno = 0;
    const dirent* e = ::readdir(d);
    if (!e) break;
    if (!is_indexed_name(e->d_name)) continue;
    IndexedEntry entry{e->d_name, e->d_type == DT_REG, e->d_type == DT_DIR, e->d_type == DT_LNK};
    struct stat st;
    if (e->d_type == DT_UNKNOWN && ::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
      entry = {e->d_name, S_ISREG(st.st_mode), S_ISDIR(st.st_mode), S_ISLNK(st.st_mode)};
    }
    if (entry.link) follow(fd, e->d_name, entry.regular, entry.directory);
    out.push_back(std::move(entry));
  }
  const int err = errno;
  ::closedir(d);
  if (err != 0) fail(ErrorKind::Io, dir.string(), std::string("the folder cannot be listed: ") + std::strerror(err));
  return out;
}

// The entries of the table `stem` (any case) among `entries`, as a lookup takes them. With
// `look_again`, what a link leads to is looked at now: its target may have changed while the
// folder did not.
std::shared_ptr<const FolderSnapshot> family_of(const fs::path& dir, int fd, const std::vector<IndexedEntry>& entries,
                                                const std::string& stem, bool look_again) {
  auto found = std::make_shared<FolderSnapshot>();
  found->dir = dir;
  auto& family = found->by_stem[lowered(stem)];
  for (const IndexedEntry& e : entries) {
    const auto dot = e.name.rfind('.');
    if (dot == std::string::npos || !same_text(std::string_view(e.name).substr(0, dot), stem)) continue;
    FolderSnapshot::Entry entry{e.name, e.regular, e.directory};
    if (e.link && look_again) follow(fd, e.name.c_str(), entry.regular, entry.directory);
    family.push_back(std::move(entry));
  }
  return found;
}

// The kept indexes this process has read or written, by folder (device and inode).
std::mutex kept_mutex;
std::map<std::pair<std::uint64_t, std::uint64_t>, std::shared_ptr<const FolderIndex>> kept;

void keep_index(std::shared_ptr<const FolderIndex> index) {
  if (!index) return;
  std::lock_guard<std::mutex> lock(kept_mutex);
  if (kept.size() >= 64) kept.clear();
  kept[{index->stamp().dev, index->stamp().ino}] = std::move(index);
}

// The index of the folder with this stamp: the one this process holds, else the index file.
std::shared_ptr<const FolderIndex> kept_index(const FolderStamp& stamp) {
  {
    std::lock_guard<std::mutex> lock(kept_mutex);
    auto it = kept.find({stamp.dev, stamp.ino});
    if (it != kept.end() && it->second->stamp() == stamp) return it->second;
  }
  auto index = read_folder_index(stamp);
  keep_index(index);
  return index;
}

// Writes the index of the folder with `stamp` that holds `entries` into the user's cache folder,
// and keeps it in the process.
void store_index(const FolderStamp& stamp, const std::vector<IndexedEntry>& entries) {
  std::vector<std::uint8_t> bytes = encode_folder_index(stamp, entries);
  write_folder_index(stamp, bytes);
  keep_index(FolderIndex::parse(std::move(bytes), stamp));
}

// The entries a lookup of the table `stem` in `dir` needs. A folder that folds case is asked
// for the family's names one by one. Elsewhere a name may be held in any spelling, so the
// folder's table files are needed. On a local disk whose folder times can be trusted, a
// settled folder's table files are kept in an index (in the process and in the user's cache
// folder), taken while the folder's stamp stays the same, and written after every pass over
// the folder that finds none. Otherwise the folder is read, keeping only the family: the first
// lookup of a process in a folder costs one pass over it and nothing more. The second table
// looked up there has the whole folder listed and kept (list_folder), so that a program
// opening many tables of one folder lists it once; the same table looked up again takes what
// its first lookup found while the folder has not changed.
std::shared_ptr<const FolderSnapshot> family_entries(const fs::path& dir, const std::string& stem) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) fail(ErrorKind::Io, dir.string(), std::string("the folder cannot be listed: ") + std::strerror(errno));
  const FdCloser closer{fd};
  if (folds_case(fd)) return probe_family(dir, stem);
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    fail(ErrorKind::Io, dir.string(), std::string("the folder cannot be listed: ") + std::strerror(errno));
  }
  // The stamp is taken before the folder is read: a change made while it is read leaves the
  // index written with a stamp the folder no longer has.
  const FolderStamp stamp = folder_stamp(st);
  const bool settled = folder_settled(stamp);
  if (settled && folder_index_enabled() && folder_index_suits(fd)) {
    if (auto index = kept_index(stamp)) return family_of(dir, fd, index->family(stem), stem, true);
    const std::vector<IndexedEntry> entries = read_indexed_entries(fd, dir);
    store_index(stamp, entries);
    return family_of(dir, fd, entries, stem, false);
  }

  struct Looked {
    std::string stem;
    FolderStamp stamp;
    std::shared_ptr<const FolderSnapshot> found;
  };
  static std::mutex mutex;
  static std::map<std::string, Looked> first;  // by folder: the first table looked up there
  const std::string key = dir.lexically_normal().string();
  const std::string wanted = lowered(stem);
  {
    std::lock_guard<std::mutex> lock(mutex);
    auto it = first.find(key);
    if (it != first.end() && it->second.stem != wanted) return list_folder(dir);
    if (it != first.end() && settled && it->second.stamp == stamp) return it->second.found;
  }
  auto found = scan_family(dir, stem);
  std::lock_guard<std::mutex> lock(mutex);
  if (first.size() >= 64) first.clear();
  first[key] = {wanted, settled ? stamp : FolderStamp{}, found};
  return found;
}

// The entries of the folder whose name without extension is `stem`, in any case.
const std::vector<FolderSnapshot::Entry>& entries_named(const FolderSnapshot& folder, const std::string& stem) {
  static const std::vector<FolderSnapshot::Entry> none;
  auto it = folder.by_stem.find(lowered(stem));
  return it == folder.by_stem.end() ? none : it->second;
}

// Adds the companions of the table named `stem` (any case) found in the folder to `files`.
void collect_companions(const FolderSnapshot& folder, const std::string& stem_wanted, TableFiles& files) {
  struct Member {
    const std::string* name;
    std::string ext;  // lower-cased, without the dot
    Companion kind;
  };
  std::vector<Member> family;
  for (const FolderSnapshot::Entry& entry : entries_named(folder, stem_wanted)) {
    std::string stem, ext;
    split_name(entry.name, stem, ext);
    if (!same_text(stem, stem_wanted)) continue;
    const Companion kind = companion_kind(ext);
    if (kind == Companion::None) continue;
    if (!entry.regular) refuse_special(folder.dir / entry.name);
    family.push_back({&entry.name, lowered(ext), kind});
  }
  // .Xnn before .XGn, each in the order of their extensions; one file per extension.
  std::sort(family.begin(), family.end(), [](const Member& a, const Member& b) {
    const bool ga = a.kind == Companion::Composite, gb = b.kind == Companion::Composite;
    if (ga != gb) return !ga;
    if (a.ext != b.ext) return a.ext < b.ext;
    return *a.name < *b.name;
  });
  for (std::size_t i = 0; i < family.size(); ++i) {
    const Member& m = family[i];
    if (m.kind == Companion::Primary) {
      if (files.px.empty()) files.px = folder.dir / *m.name;
    } else if (m.kind == Companion::Validity) {
      if (files.val.empty()) files.val = folder.dir / *m.name;
    } else if (i == 0 || family[i - 1].ext != m.ext) {  // the same extension in another case: the first
      files.secondary.push_back(folder.dir / *m.name);
    }
  }
}

// The name of the table asked for without ".db" (any case).
std::string stem_asked(const std::string& table_name) {
  std::string wanted = table_name;
  if (wanted.size() > 3 && same_text(std::string_view(wanted).substr(wanted.size() - 3), ".db")) {
    wanted.resize(wanted.size() - 3);
  }
  return wanted;
}

// Reads the companions' headers of a table whose data file header is `db` and checks the
// whole family.
OpenedTable read_family(TableFiles files, const std::vector<std::uint8_t>& db, std::uint64_t db_size) {
  std::optional<std::vector<std::uint8_t>> px_bytes, val_bytes;
  std::vector<std::vector<std::uint8_t>> x_bytes;
  if (!files.px.empty()) px_bytes = read_header(files.px);
  if (!files.val.empty()) val_bytes = read_validity(files.val);
  for (const fs::path& p : files.secondary) x_bytes.push_back(read_header(p));

  std::optional<Part> px, val;
  if (px_bytes) px = Part{files.px.string(), *px_bytes};
  if (val_bytes) val = Part{files.val.string(), *val_bytes};
  std::vector<Part> secondary;
  for (std::size_t i = 0; i < files.secondary.size(); ++i) secondary.push_back(Part{files.secondary[i].string(), x_bytes[i]});

  OpenedTable t = assemble(Part{files.db.string(), db}, db_size, px, val, secondary);
  t.files = std::move(files);
  return t;
}

}  // namespace

std::shared_ptr<const FolderSnapshot> snapshot_folder(const fs::path& dir) {
  auto listing = std::make_shared<FolderSnapshot>();
  listing->dir = dir;
  // readdir itself: a folder of many thousand tables is listed at every batch run, and the
  // entry's type comes with its name on most file systems. The stem's lower-cased form is made
  // in one buffer, and a map entry only for a stem not met before: a table's family of files
  // costs one entry and one list.
  DIR* d = ::opendir(dir.c_str());
  if (!d) fail(ErrorKind::Io, dir.string(), std::string("the folder cannot be listed: ") + std::strerror(errno));
  listing->by_stem.reserve(1024);
  EntryAdder adder(*listing);
  for (;;) {
    errno = 0;
    const dirent* e = ::readdir(d);
    if (!e) break;
    const char* name = e->d_name;
    if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
    FolderSnapshot::Entry entry{name, e->d_type == DT_REG, e->d_type == DT_DIR, e->d_type == DT_LNK};
    if (e->d_type == DT_LNK || e->d_type == DT_UNKNOWN) {  // what a link leads to, or a file system that does not say
      struct stat st;
      if (e->d_type == DT_UNKNOWN && ::fstatat(::dirfd(d), name, &st, AT_SYMLINK_NOFOLLOW) == 0) entry.link = S_ISLNK(st.st_mode);
      follow(::dirfd(d), name, entry.regular, entry.directory);
    }
    adder.add(std::move(entry));
  }
  const int err = errno;
  ::closedir(d);
  if (err != 0) fail(ErrorKind::Io, dir.string(), std::string("the folder cannot be listed: ") + std::strerror(err));
  return listing;
}

std::shared_ptr<const FolderSnapshot> snapshot_table_files(const fs::path& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) fail(ErrorKind::Io, dir.string(), std::string("the folder cannot be listed: ") + std::strerror(errno));
  const FdCloser closer{fd};
  struct stat st;
  if (::fstat(fd, &st) != 0) fail(ErrorKind::Io, dir.string(), std::string("the folder cannot be listed: ") + std::strerror(errno));
  // The stamp is taken before the folder is read, as for a lookup.
  const FolderStamp stamp = folder_stamp(st);
  if (!folder_settled(stamp) || !folder_index_enabled() || !folder_index_suits(fd)) return snapshot_folder(dir);
  if (auto index = kept_index(stamp)) {
    auto found = std::make_shared<FolderSnapshot>();
    found->dir = dir;
    found->table_files_only = true;
    found->by_stem.reserve(index->size() / 2 + 1);  // a table has some four files
    EntryAdder adder(*found);
    index->for_each_entry([&](const FolderIndex::EntryView& e) {
      FolderSnapshot::Entry entry{std::string(e.name), e.regular, e.directory, e.link};
      // Its target may have changed while the folder did not.
      if (entry.link) follow(fd, entry.name.c_str(), entry.regular, entry.directory);
      adder.add(std::move(entry));
    });
    return found;
  }
  auto listing = snapshot_folder(dir);
  std::vector<IndexedEntry> entries;
  for (const auto& [stem, family] : listing->by_stem)
    for (const auto& e : family)
      if (is_indexed_name(e.name)) entries.push_back({e.name, e.regular, e.directory, e.link});
  store_index(stamp, entries);
  return listing;
}

TableFiles find_table_files(const fs::path& dir, const std::string& table_name) {
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) {
    fail(ErrorKind::NotFound, dir.string(), "no table \"" + table_name + "\": the folder does not exist");
  }
  return find_table_files(*family_entries(dir, stem_asked(table_name)), table_name);
}

TableFiles find_table_files(const FolderSnapshot& folder, const std::string& table_name) {
  const std::string wanted = stem_asked(table_name);
  const fs::path& dir = folder.dir;
  std::vector<fs::path> candidates, unusable;
  for (const FolderSnapshot::Entry& entry : entries_named(folder, wanted)) {
    std::string stem, ext;
    split_name(entry.name, stem, ext);
    if (!same_text(stem, wanted) || !same_text(ext, "db")) continue;
    (entry.regular ? candidates : unusable).push_back(dir / entry.name);
  }
  if (candidates.empty() && !unusable.empty()) {
    std::sort(unusable.begin(), unusable.end());
    refuse_special(unusable.front());
  }
  if (candidates.empty()) {
    fail(ErrorKind::NotFound, dir.string(), "no table \"" + table_name + "\" in the folder");
  }
  // Several spellings of one name on a case-sensitive disk: the one spelt as asked wins, else
  // the first in name order.
  std::sort(candidates.begin(), candidates.end());
  TableFiles files;
  files.db = candidates.front();
  for (const fs::path& c : candidates) {
    std::string stem, ext;
    split_name(c.filename().string(), stem, ext);
    if (stem == wanted) {
      files.db = c;
      break;
    }
  }
  collect_companions(folder, wanted, files);
  return files;
}

OpenedTable open_table(const fs::path& db_file) {
  std::uint64_t db_size = 0;
  std::vector<std::uint8_t> db = read_header(db_file, &db_size);
  const fs::path dir = db_file.has_parent_path() ? db_file.parent_path() : fs::path(".");
  TableFiles files;
  files.db = db_file;
  std::string stem, ext;
  split_name(db_file.filename().string(), stem, ext);
  collect_companions(*family_entries(dir, stem), stem, files);
  return read_family(std::move(files), db, db_size);
}

OpenedTable open_table(const TableFiles& files) {
  std::uint64_t db_size = 0;
  const std::vector<std::uint8_t> db = read_header(files.db, &db_size);
  return read_family(files, db, db_size);
}

std::vector<std::uint8_t> read_first_record(const OpenedTable& table) {
  const TableHeader& h = table.header;
  if (h.num_records == 0 || h.first_block < 1) return {};
  const File f = open_file(table.files.db);
  const std::vector<std::uint8_t> block =
      read_at(f, table.files.db, block_file_offset(h, h.first_block), static_cast<std::size_t>(h.block_size));
  return first_record_named(block, h, table.files.db.string());
}

OpenedTable parse_table_family(const FamilyBytes& family) {
  std::optional<Part> px, val;
  if (family.px) px = Part{family.px->name, family.px->bytes};
  if (family.val) val = Part{family.val->name, family.val->bytes};
  std::vector<Part> secondary;
  for (const NamedBytes& x : family.secondary) secondary.push_back(Part{x.name, x.bytes});
  const std::uint64_t size = family.db_file_size.value_or(family.db.bytes.size());
  OpenedTable t = assemble(Part{family.db.name, family.db.bytes}, size, px, val, secondary);
  t.files.db = family.db.name;
  if (family.px) t.files.px = family.px->name;
  if (family.val) t.files.val = family.val->name;
  for (const NamedBytes& x : family.secondary) t.files.secondary.emplace_back(x.name);
  return t;
}

std::vector<std::uint8_t> first_record_of(const FamilyBytes& family, const TableHeader& h) {
  if (h.num_records == 0 || h.first_block < 1) return {};
  const std::uint64_t offset = block_file_offset(h, h.first_block);
  const std::span<const std::uint8_t> all(family.db.bytes);
  const std::span<const std::uint8_t> block =
      offset >= all.size() ? std::span<const std::uint8_t>() : all.subspan(static_cast<std::size_t>(offset));
  return first_record_named(block.first(std::min<std::size_t>(block.size(), static_cast<std::size_t>(h.block_size))), h,
                            family.db.name);
}

}  // namespace paradox
