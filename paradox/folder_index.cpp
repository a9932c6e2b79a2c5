/*
 * Packs the table file names of a folder into one block of bytes, keeps it in the user's cache
 * folder and answers later lookups from it. encode_folder_index groups the entries by a hash of
 * their stem and write_folder_index puts the bytes in place. read_folder_index loads them, and
 * FolderIndex::parse checks them before an index object exists; family then hashes a stem the same
 * way and walks a single bucket. The folder's stamp ties both sides together: device and inode
 * name the file, and the whole stamp must match on reading. A failed check gives nullptr, so the
 * caller can read the folder instead.
 */
#include "paradox/folder_index.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string_view>
#include <tuple>

namespace paradox {

namespace fs = std::filesystem;

namespace {

// The layout, all numbers little-endian:
//   0  magic (8 bytes)            8  version (u32)         12  bucket count (u32, a power of two)
//  16  entry count (u32)         20  size of the names (u32)
//  24  device (u64)              32  inode (u64)
//  40  change time s, ns (i64)   56  modification time s, ns (i64)
//  72  bucket starts: bucket count + 1 entry numbers (u32); bucket b holds entries
//      [start b, start b+1), the last start is the entry count
//      entries: name offset (u32), name length (u8), stem length (u8), kind (u8), 0 (u8)
//      names, one after the other, without separators
//  end - 8  checksum (u64) of every byte before it
constexpr char kMagic[8] = {'P', 'D', 'X', 'F', 'I', 'D', 'X', '\n'};
// parse accepts this number alone. A change to the layout or to stem_hash needs a new one, or
// files already on disk would be misread.
constexpr std::uint32_t kVersion = 1;
constexpr std::size_t kHeader = 72;
constexpr std::size_t kEntry = 8;
constexpr std::size_t kTrailer = 8;
// An index beyond this is not read: a folder of a million table files stays well under it.
constexpr std::size_t kMaxIndexBytes = 64u << 20;

// Bits of an entry's kind byte, stored on disk. A link can carry kLink together with one of the
// others.
constexpr std::uint8_t kRegular = 1, kDirectory = 2, kLink = 4;

// ASCII only and independent of the locale. Bytes above 127 pass unchanged, so accented letters
// match only when their bytes are the same.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool is_hex(char c) { return (c >= '0' && c <= '9') || (lower(c) >= 'a' && lower(c) <= 'f'); }

// Cuts at the last dot: "a.b.DB" has a stem of 3 bytes. A name without a dot is all stem.
std::size_t stem_size(std::string_view name) {
  const auto dot = name.rfind('.');
  return dot == std::string_view::npos ? name.size() : dot;
}

// FNV-1a over the lower-cased stem: which bucket a family lies in.
std::uint64_t stem_hash(std::string_view stem) {
  // The writer and family must get the same hash for a stem, whatever its case, or lookups would
  // search the wrong bucket.
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (char c : stem) {
    h ^= static_cast<unsigned char>(lower(c));
    h *= 0x100000001b3ull;
  }
  return h;
}

// Builds the number from single bytes, so neither alignment nor the machine's byte order matters.
std::uint64_t load64(const std::uint8_t* p) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

void put32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
void put64(std::vector<std::uint8_t>& out, std::size_t at, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
std::uint32_t get32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 | static_cast<std::uint32_t>(p[2]) << 16 |
         static_cast<std::uint32_t>(p[3]) << 24;
}

// A checksum that catches torn, truncated and flipped files: four independent lanes of
// multiply and rotate over 8-byte words, folded together with the length. Not meant to stand
// against anyone who forges a file on purpose; the cache folder is the user's own.
std::uint64_t checksum(std::span<const std::uint8_t> bytes) {
  constexpr std::uint64_t k1 = 0x9E3779B185EBCA87ull, k2 = 0xC2B2AE3D27D4EB4Full;
  std::uint64_t lane[4] = {k1, k2, ~k1, ~k2};
  std::size_t i = 0;
  const std::uint8_t* p = bytes.data();
  // Whole 32-byte blocks feed the lanes and the rest goes in byte by byte below: of 100 bytes, 96
  // go to the lanes and 4 remain.
  for (; i + 32 <= bytes.size(); i += 32) {
    for (int l = 0; l < 4; ++l) lane[l] = std::rotl(lane[l] ^ (load64(p + i + 8 * l) * k2), 31) * k1;
  }
  std::uint64_t h = bytes.size() * k1;
  for (int l = 0; l < 4; ++l) h = std::rotl(h ^ (lane[l] * k2), 27) * k1 + k2;
  for (; i < bytes.size(); ++i) h = std::rotl(h ^ (p[i] * k1), 23) * k2;
  h ^= h >> 33;
  h *= k2;
  h ^= h >> 29;
  return h;
}

// Relative paths are ignored, since they would move the cache with the current directory. An empty
// result means there is no cache.
std::string cache_home() {
  const char* xdg = std::getenv("XDG_CACHE_HOME");
  if (xdg && xdg[0] == '/') return xdg;
  const char* home = std::getenv("HOME");
  if (home && home[0] == '/') return std::string(home) + "/.cache";
  return {};
}

// Makes the folder when it is missing, readable by the user alone.
bool have_folder(const std::string& dir) {
  // Trying mkdir first leaves no gap between a test and the creation. EEXIST can also mean a plain
  // file, hence the S_ISDIR test. Only one level is made, so a parent must exist already.
  if (::mkdir(dir.c_str(), 0700) == 0) return true;
  struct stat st;
  return errno == EEXIST && ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool write_all(int fd, std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    // A write may take only part of the bytes, so the loop goes on from `done`. A result of 0
    // counts as failure, which prevents an endless loop.
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

FolderStamp folder_stamp(const struct stat& st) {
  return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
          static_cast<std::int64_t>(st.st_ctim.tv_sec),  static_cast<std::int64_t>(st.st_ctim.tv_nsec),
          static_cast<std::int64_t>(st.st_mtim.tv_sec),  static_cast<std::int64_t>(st.st_mtim.tv_nsec)};
}

bool folder_settled(const FolderStamp& stamp) {
  struct timespec now;
  ::clock_gettime(CLOCK_REALTIME, &now);
  // Compares whole seconds only: a change at 10.9 s counts as settled at 12.0 s. A change time in
  // the future gives a negative difference and is not settled.
  return now.tv_sec - stamp.ctime_sec >= 2;
}

bool is_indexed_name(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return false;
  const std::string_view e = name.substr(dot + 1);
  auto is = [&](std::string_view want) {
    // Only the name's side is lowered, so `want` must be given in lower case.
    return e.size() == want.size() && std::equal(e.begin(), e.end(), want.begin(), [](char a, char b) { return lower(a) == b; });
  };
  if (is("db") || is("px") || is("val")) return true;
  if (e.size() != 3 || lower(e[0]) != 'x') return false;
  // 'g' is no hexadecimal digit, so the two forms cannot overlap: "XG3" matches the first and
  // "X0f" the second.
  return (lower(e[1]) == 'g' && is_hex(e[2])) || (is_hex(e[1]) && is_hex(e[2]));
}

std::vector<std::uint8_t> encode_folder_index(const FolderStamp& stamp, std::span<const IndexedEntry> entries) {
  // The format stores a name's length in one byte, and a reader takes length 0 as invalid. One
  // such name rejects the whole list before anything is built.
  for (const IndexedEntry& e : entries) {
    if (e.name.empty() || e.name.size() > 255) return {};
  }
  // About one family a bucket: a table has some six files.
  const std::uint32_t buckets = std::bit_ceil(std::max<std::uint32_t>(1, static_cast<std::uint32_t>(entries.size() / 4)));
  // The entries in bucket order (a counting sort: no comparisons of names).
  std::vector<std::uint32_t> bucket_of(entries.size()), starts(static_cast<std::size_t>(buckets) + 1, 0);
  std::size_t names_size = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const std::string_view name = entries[i].name;
    // The mask works as a modulo because `buckets` is a power of two: 24 entries give 24 / 4 = 6,
    // rounded up to 8 buckets and a mask of 7.
    bucket_of[i] = static_cast<std::uint32_t>(stem_hash(name.substr(0, stem_size(name))) & (buckets - 1));
    // Counting one place further on lets the running sum below yield the starts: bucket sizes 2,
    // 0, 3, 1 become 0, 2, 2, 5, 6, where equal neighbours mark an empty bucket.
    ++starts[bucket_of[i] + 1];
    names_size += name.size();
  }
  for (std::uint32_t b = 0; b < buckets; ++b) starts[b + 1] += starts[b];
  std::vector<const IndexedEntry*> placed(entries.size());
  {
    // A copy, because placing entries advances these positions while `starts` is still to be
    // written out. Entries of one bucket keep their input order.
    std::vector<std::uint32_t> next(starts.begin(), starts.end() - 1);
    for (std::size_t i = 0; i < entries.size(); ++i) placed[next[bucket_of[i]]++] = &entries[i];
  }

  const std::size_t entries_at = kHeader + 4 * (static_cast<std::size_t>(buckets) + 1);
  const std::size_t names_at = entries_at + kEntry * placed.size();
  // Zero-filled, which is what leaves the unused last byte of each entry 0.
  std::vector<std::uint8_t> out(names_at + names_size + kTrailer);
  std::memcpy(out.data(), kMagic, sizeof kMagic);
  put32(out, 8, kVersion);
  put32(out, 12, buckets);
  put32(out, 16, static_cast<std::uint32_t>(placed.size()));
  put32(out, 20, static_cast<std::uint32_t>(names_size));
  put64(out, 24, stamp.dev);
  put64(out, 32, stamp.ino);
  put64(out, 40, static_cast<std::uint64_t>(stamp.ctime_sec));
  put64(out, 48, static_cast<std::uint64_t>(stamp.ctime_nsec));
  put64(out, 56, static_cast<std::uint64_t>(stamp.mtime_sec));
  put64(out, 64, static_cast<std::uint64_t>(stamp.mtime_nsec));
  for (std::uint32_t b = 0; b <= buckets; ++b) put32(out, kHeader + 4 * b, starts[b]);
  std::size_t at = 0;
  for (std::size_t i = 0; i < placed.size(); ++i) {
    const IndexedEntry& e = *placed[i];
    const std::size_t to = entries_at + kEntry * i;
    // The offset counts from the start of the names, not of the file.
    put32(out, to, static_cast<std::uint32_t>(at));
    out[to + 4] = static_cast<std::uint8_t>(e.name.size());
    out[to + 5] = static_cast<std::uint8_t>(stem_size(e.name));
    out[to + 6] = static_cast<std::uint8_t>((e.regular ? kRegular : 0) | (e.directory ? kDirectory : 0) | (e.link ? kLink : 0));
    std::memcpy(out.data() + names_at + at, e.name.data(), e.name.size());
    at += e.name.size();
  }
  // Has to come last, as it covers everything written above.
  put64(out, out.size() - kTrailer, checksum(std::span(out).first(out.size() - kTrailer)));
  return out;
}

std::shared_ptr<const FolderIndex> FolderIndex::parse(std::vector<std::uint8_t> bytes, const FolderStamp& stamp) {
  // The size test comes first so that the fixed header can be read without running past the end.
  if (bytes.size() < kHeader + 4 + kTrailer || std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0) return nullptr;
  const std::uint8_t* p = bytes.data();
  if (get32(p + 8) != kVersion) return nullptr;
  const std::uint32_t buckets = get32(p + 12), count = get32(p + 16), names = get32(p + 20);
  // family picks a bucket by masking with buckets - 1, which reaches every bucket only for a power
  // of two.
  if (buckets == 0 || !std::has_single_bit(buckets)) return nullptr;
  // Summed in 64 bits because 32 would wrap: 2^29 entries of 8 bytes would count as 0. Demanding
  // the exact size keeps all later reads of the tables inside the buffer.
  const std::uint64_t want =
      kHeader + 4 * (std::uint64_t{buckets} + 1) + kEntry * std::uint64_t{count} + std::uint64_t{names} + kTrailer;
  if (want != bytes.size()) return nullptr;
  const FolderStamp written{load64(p + 24),
                            load64(p + 32),
                            static_cast<std::int64_t>(load64(p + 40)),
                            static_cast<std::int64_t>(load64(p + 48)),
                            static_cast<std::int64_t>(load64(p + 56)),
                            static_cast<std::int64_t>(load64(p + 64))};
  // The stamp is compared before the checksum, so an outdated index is dropped without hashing the
  // whole file.
  if (!(written == stamp)) return nullptr;
  if (load64(p + bytes.size() - kTrailer) != checksum(std::span(bytes).first(bytes.size() - kTrailer))) return nullptr;
  // The bucket starts must rise from 0 to the entry count.
  std::uint32_t last = 0;
  // Rising starts that never exceed the count keep each bucket's range inside the entry table,
  // which family relies on without testing again.
  for (std::uint32_t b = 0; b <= buckets; ++b) {
    const std::uint32_t s = get32(p + kHeader + 4 * b);
    if (s < last || s > count || (b == 0 && s != 0)) return nullptr;
    last = s;
  }
  if (last != count) return nullptr;
  std::shared_ptr<FolderIndex> index(new FolderIndex());
  index->stamp_ = stamp;
  index->buckets_ = buckets;
  index->entries_ = count;
  index->entries_at_ = kHeader + 4 * (static_cast<std::size_t>(buckets) + 1);
  index->names_at_ = index->entries_at_ + kEntry * count;
  index->names_size_ = names;
  index->bytes_ = std::move(bytes);
  return index;
}

std::vector<IndexedEntry> FolderIndex::family(std::string_view stem) const {
  std::vector<IndexedEntry> out;
  const std::uint8_t* p = bytes_.data();
  const std::uint32_t b = static_cast<std::uint32_t>(stem_hash(stem) & (buckets_ - 1));
  const std::uint32_t from = get32(p + kHeader + 4 * b), to = get32(p + kHeader + 4 * (b + 1));
  for (std::uint32_t i = from; i < to; ++i) {
    const std::uint8_t* e = p + entries_at_ + kEntry * i;
    const std::uint32_t at = get32(e);
    const std::size_t size = e[4], stem_bytes = e[5];
    // parse does not look into single entries, so their bounds are tested here. Subtracting `at`
    // after comparing it avoids a sum that could overflow.
    if (size == 0 || stem_bytes > size || at > names_size_ || size > names_size_ - at) continue;  // never written so
    const std::string_view name(reinterpret_cast<const char*>(p + names_at_ + at), size);
    // Different stems can share a bucket, so the stem itself is compared. The length test also
    // keeps std::equal from reading past the name.
    if (stem_bytes != stem.size() ||
        !std::equal(stem.begin(), stem.end(), name.begin(), [](char x, char y) { return lower(x) == lower(y); })) {
      continue;
    }
    out.push_back({std::string(name), (e[6] & kRegular) != 0, (e[6] & kDirectory) != 0, (e[6] & kLink) != 0});
  }
  return out;
}

// The name in `out` points into bytes_ and is not copied. On false, `out` keeps its earlier
// contents, and `i` is not checked against entries_.
bool FolderIndex::entry(std::uint32_t i, EntryView& out) const {
  const std::uint8_t* p = bytes_.data();
  const std::uint8_t* e = p + entries_at_ + kEntry * i;
  const std::uint32_t at = get32(e);
  const std::size_t size = e[4];
  if (size == 0 || at > names_size_ || size > names_size_ - at) return false;  // never written so
  out.name = std::string_view(reinterpret_cast<const char*>(p + names_at_ + at), size);
  out.regular = (e[6] & kRegular) != 0;
  out.directory = (e[6] & kDirectory) != 0;
  out.link = (e[6] & kLink) != 0;
  return true;
}

bool folder_index_enabled() {
  const char* off = std::getenv("PDXSCRIBE_NO_CACHE");
  return !off || off[0] == '\0' || std::strcmp(off, "0") == 0;
}

bool folder_index_suits(int dir_fd) {
  struct statfs info;
  // A failed query counts as unsuitable, the same answer as for a file system not listed.
  if (::fstatfs(dir_fd, &info) != 0) return false;
  constexpr long kXfs = 0x58465342;  // XFS_SUPER_MAGIC, not in every kernel's linux/magic.h
  return info.f_type == EXT4_SUPER_MAGIC || info.f_type == kXfs || info.f_type == BTRFS_SUPER_MAGIC ||
         info.f_type == TMPFS_MAGIC;
}

std::optional<fs::path> folder_index_file(const FolderStamp& stamp) {
  if (!folder_index_enabled()) return std::nullopt;
  const std::string home = cache_home();
  if (home.empty()) return std::nullopt;
  // The times stay out of the name, so a changed folder replaces its own index instead of adding
  // another. parse compares the times.
  return fs::path(home) / "pdxscribe" / ("folder-" + std::to_string(stamp.dev) + "-" + std::to_string(stamp.ino) + ".index");
}

std::shared_ptr<const FolderIndex> read_folder_index(const FolderStamp& stamp) {
  const auto file = folder_index_file(stamp);
  if (!file) return nullptr;
  // O_NONBLOCK keeps the open from waiting if a FIFO lies under this name, and O_NOFOLLOW refuses
  // a symbolic link.
  const int fd = ::open(file->c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return nullptr;
  struct stat st;
  std::vector<std::uint8_t> bytes;
  // Asks the open descriptor rather than the path, so the answers hold for the very file that is
  // read. The size limit comes before the buffer is allocated.
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && st.st_size > 0 &&
            static_cast<std::uint64_t>(st.st_size) <= kMaxIndexBytes;
  if (ok) {
    // One byte more than the file should hold, so that a file grown meanwhile is caught.
    bytes.resize(static_cast<std::size_t>(st.st_size) + 1);
    std::size_t got = 0;
    while (got < bytes.size()) {
      const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) ok = false;
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    // For a file of 100 bytes the buffer has 101: reading 99 or 101 bytes means it changed
    // meanwhile, and it is rejected.
    ok = ok && got == static_cast<std::size_t>(st.st_size);
    // Drops the spare byte, since parse expects the checksum at the very end.
    bytes.resize(got);
  }
  ::close(fd);
  return ok ? FolderIndex::parse(std::move(bytes), stamp) : nullptr;
}

bool write_folder_index(const FolderStamp& stamp, std::span<const std::uint8_t> bytes) noexcept {
  // Building paths and strings can throw, which would end the program in a noexcept function.
  try {
    const auto file = folder_index_file(stamp);
    // An index over the limit would be refused on every read, so it is not written either.
    if (!file || bytes.empty() || bytes.size() > kMaxIndexBytes) return false;
    const fs::path dir = file->parent_path();
    // The cache home comes first, because have_folder creates a single level.
    if (!have_folder(dir.parent_path().string()) || !have_folder(dir.string())) return false;
    static std::atomic<unsigned> counter{0};
    // The process id separates programs and the counter separates calls within one. If the name is
    // still taken, O_EXCL makes the open fail and the write is given up.
    const std::string temp = file->string() + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return false;
    const bool written = write_all(fd, bytes);
    // Closed even after a failed write, and its result counts because close can report a late
    // write error.
    const bool closed = ::close(fd) == 0;
    // The old index goes first: renaming over an existing file makes ext4 start writing the
    // new one to disk at once, which a cache does not need. Meanwhile a lookup finds no index
    // and reads the folder.
    if (written && closed) ::unlink(file->c_str());
    // Within one folder a rename takes effect in one step, so a reader finds either no index or a
    // complete one.
    if (written && closed && ::rename(temp.c_str(), file->c_str()) == 0) {
      prune_folder_indexes(dir);
      return true;
    }
    ::unlink(temp.c_str());
    return false;
  } catch (...) {
    return false;
  }
}

void prune_folder_indexes(const fs::path& dir) noexcept {
  try {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return;
    // On success the stream owns `fd`, and closedir closes it. Until then `fd` still serves
    // fstatat and unlinkat, which act on this folder even if its path is renamed.
    DIR* d = ::fdopendir(fd);
    if (!d) {
      ::close(fd);
      return;
    }
    struct Kept {
      std::int64_t sec, nsec;
      std::string name;
    };
    std::vector<Kept> indexes;
    const std::time_t now = std::time(nullptr);
    constexpr std::time_t kAbandoned = 10 * 60;
    while (const struct dirent* e = ::readdir(d)) {
      const std::string_view name = e->d_name;
      if (!name.starts_with("folder-")) continue;
      const bool index = name.ends_with(".index");
      if (!index && name.find(".index.tmp-") == std::string_view::npos) continue;
      struct stat st;
      // Looks at the entry itself, not at what a link leads to, and passes over anything that is
      // no regular file of this user.
      if (::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid())
        continue;
      // Indexes are only collected here, as their number decides what goes. A young temporary file
      // is left alone because another process may still be writing it.
      if (index)
        indexes.push_back({st.st_mtim.tv_sec, st.st_mtim.tv_nsec, std::string(name)});
      else if (now - st.st_mtim.tv_sec >= kAbandoned)
        ::unlinkat(fd, e->d_name, 0);
    }
    if (indexes.size() > kKeptIndexes) {
      // Oldest first. The name settles equal times, so the order does not depend on how the folder
      // was read.
      std::sort(indexes.begin(), indexes.end(),
                [](const Kept& a, const Kept& b) { return std::tie(a.sec, a.nsec, a.name) < std::tie(b.sec, b.nsec, b.name); });
      // With 513 indexes, 513 - 384 = 129 go. Going well below the limit keeps the next writes
      // from each having to remove files again.
      const std::size_t remove = indexes.size() - kKeptIndexes * 3 / 4;
      for (std::size_t i = 0; i < remove; ++i) ::unlinkat(fd, indexes[i].name.c_str(), 0);
    }
    ::closedir(d);
  } catch (...) {
  }
}

}  // namespace paradox
