// The kept index of a folder's table files: what one pass over a folder found, written into
// the user's cache folder, so that a later lookup in the same unchanged folder finds a table's
// files without reading the folder again.
//
// An index holds the folder's stamp (device, inode, change and modification times) and the
// entries whose names end in a table file's extension (.DB, .PX, .VAL, .Xnn, .XGn, any case),
// each with what the pass knew of it: a regular file, a folder, a symbolic link. It is taken
// only while the folder's stamp is the same; the lookup (find_table_files) decides when.
// Deleting an index file is always safe: the next lookup reads the folder instead.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace paradox {

// What tells that a folder's entries are still those read: the folder itself, the time its
// inode last changed (every create, remove or rename in it moves that time, and nobody can set
// it back) and its modification time.
struct FolderStamp {
  std::uint64_t dev = 0;
  std::uint64_t ino = 0;
  std::int64_t ctime_sec = 0;
  std::int64_t ctime_nsec = 0;
  std::int64_t mtime_sec = 0;
  std::int64_t mtime_nsec = 0;
  bool operator==(const FolderStamp&) const = default;
};

FolderStamp folder_stamp(const struct stat& st);

// True when the folder's entries last changed two seconds or more before now: a change made
// after now shows in its stamp. (A change within the same clock tick as the last one would not.)
bool folder_settled(const FolderStamp& stamp);

// One entry as the pass over the folder found it.
struct IndexedEntry {
  std::string name;
  bool regular = false;    // a regular file (for a link: what it led to when the folder was read)
  bool directory = false;  // a folder (likewise)
  bool link = false;       // a symbolic link; what it leads to is looked at again at each lookup
};

// True for a name the index keeps: its extension (after the last dot) is DB, PX, VAL, Xnn or
// XGn (n a hexadecimal digit), in any case.
bool is_indexed_name(std::string_view name);

// The file format: a magic, a version, the stamp, the entries grouped in hash buckets by their
// lower-cased name without extension, their names, and a checksum over all the bytes before
// it. Gives no bytes when an entry's name is empty or longer than 255 bytes (no file system the
// index is kept on has such names).
std::vector<std::uint8_t> encode_folder_index(const FolderStamp& stamp, std::span<const IndexedEntry> entries);

// A checked index in memory.
class FolderIndex {
 public:
  // Checks `bytes` (magic, version, sizes, checksum) and that they were written for `stamp`;
  // nullptr when anything is wrong. Never throws on bad bytes.
  static std::shared_ptr<const FolderIndex> parse(std::vector<std::uint8_t> bytes, const FolderStamp& stamp);

  const FolderStamp& stamp() const { return stamp_; }
  // The entries it holds.
  std::uint32_t size() const { return entries_; }
  // The entries whose name without its last extension is `stem` in any ASCII case, as they
  // were written.
  std::vector<IndexedEntry> family(std::string_view stem) const;
  // One entry as it was written; `name` lasts as long as the index.
  struct EntryView {
    std::string_view name;
    bool regular = false;
    bool directory = false;
    bool link = false;
  };
  // Calls visit(const EntryView&) for every entry, bucket by bucket: the entries of one family
  // come one after another.
  template <typename Visit>
  void for_each_entry(Visit&& visit) const {
    EntryView e;
    for (std::uint32_t i = 0; i < entries_; ++i)
      if (entry(i, e)) visit(e);
  }

 private:
  FolderIndex() = default;
  // The entry at `i` (below entries_); false for one that was never written so.
  bool entry(std::uint32_t i, EntryView& out) const;
  std::vector<std::uint8_t> bytes_;
  FolderStamp stamp_;
  std::uint32_t buckets_ = 0;
  std::uint32_t entries_ = 0;
  std::size_t entries_at_ = 0;
  std::size_t names_at_ = 0;
  std::uint32_t names_size_ = 0;
};

// Whether kept indexes are to be used at all: not when PDXSCRIBE_NO_CACHE is set to anything
// but "" or "0".
bool folder_index_enabled();

// True when the folder open as `dir_fd` lies on a local file system whose folder times can be
// trusted for the index: ext2/3/4, xfs, btrfs, tmpfs (a pass over a folder there costs as much
// as on a disk). Not network or user-space file systems, nor overlays.
bool folder_index_suits(int dir_fd);

// Where the index of the folder with this stamp lives: pdxscribe/ in $XDG_CACHE_HOME (when it
// is set to an absolute path), else in $HOME/.cache; nullopt when neither is usable or indexes
// are switched off.
std::optional<std::filesystem::path> folder_index_file(const FolderStamp& stamp);

// Reads and checks the index file for `stamp`; nullptr when there is none or it does not hold
// (a short file, bad checksum, another stamp, a file that is not the user's own, a read error).
std::shared_ptr<const FolderIndex> read_folder_index(const FolderStamp& stamp);

// Writes `bytes` as the index file for `stamp`: under a temporary name (created exclusively,
// mode 0600, the folders made 0700 where missing), then renamed into place; not flushed to
// disk. Returns false, and leaves nothing behind, when the cache folder cannot be made or
// written, or `bytes` is empty or beyond what a read takes; never throws. Then prunes the
// cache folder (prune_folder_indexes).
bool write_folder_index(const FolderStamp& stamp, std::span<const std::uint8_t> bytes) noexcept;

// The most folders whose indexes the cache folder keeps.
constexpr std::size_t kKeptIndexes = 512;

// Keeps the cache folder `dir` from growing without end: where it holds more than
// kKeptIndexes indexes, the least recently written go until three quarters of that are left
// (a lookup in such a folder reads it again and writes its index anew); a temporary file that
// a program ended while writing left behind goes once it is ten minutes old. Touches only
// the names this code writes; never throws.
void prune_folder_indexes(const std::filesystem::path& dir) noexcept;

}  // namespace paradox
