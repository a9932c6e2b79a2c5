// Files that appear whole or not at all: written under a temporary name in their final folder,
// flushed, then renamed into place. A temporary file is locked (flock) for as long as the
// process that writes it lives, so that a later run can tell the leftovers of a killed run
// (unlocked) from the files of a run still going (locked) and remove only the former.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace paradox {

// True for the names PendingFile gives its temporary files.
bool is_temp_file_name(std::string_view name) noexcept;

// Removes the temporary files in `dir` (not below it) that no live process holds: the
// leftovers of interrupted runs. Entries that are no regular file, that this process may not
// open, or that are locked are left alone. A placement journal (see PlacementJournal) of a run
// that died before its last file was in place takes with it the files it lists that are still
// the very files that run placed; nothing else is removed. Never throws; returns how many
// temporary files it removed.
int remove_stale_temp_files(const std::filesystem::path& dir) noexcept;

// Flushes the folder's entries to disk, so that a rename in it survives a crash. Best effort.
void sync_folder(const std::filesystem::path& dir) noexcept;

// Makes `dir` and the folders above it that are missing; returns those it made, outermost
// first. Throws Error (Io) naming the folder that could not be made.
std::vector<std::filesystem::path> make_folders(const std::filesystem::path& dir);
// Removes those of `made` (as make_folders gave them) that are empty, innermost first, so that
// a failed run leaves no empty folders behind. Never throws.
void remove_empty_folders(const std::vector<std::filesystem::path>& made) noexcept;

// One file being made. Its temporary name is ".pdxtmp-XXXXXX-" followed by as much of `hint`
// as fits in the folder's longest file name (the hint only helps a person tell what it was).
// Every failure throws Error (Io) naming `shown_as` and the system's reason; the destructor
// removes the temporary file unless it was committed.
class PendingFile {
 public:
  // Creates the temporary file in `dir` with permission bits `mode` (before the umask, so that
  // the default gives what the user's umask allows), exclusively, and locks it.
  PendingFile(const std::filesystem::path& dir, std::string_view hint, std::string shown_as, mode_t mode = 0666);
  ~PendingFile();
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;

  int fd() const noexcept { return fd_; }
  const std::filesystem::path& path() const noexcept { return path_; }

  // Writes all of `bytes` at the current end.
  void write(std::span<const std::uint8_t> bytes);
  void write(std::string_view text);
  // Sets the permission bits (no umask applied) and, when it may, the owner.
  void set_mode(mode_t mode);
  void set_owner(uid_t uid, gid_t gid);
  // fsync.
  void flush();
  // Flushes and renames the file over `target` (replacing what is there), then syncs the
  // folder. After it the object holds nothing.
  void commit_replace(const std::filesystem::path& target);
  // As commit_replace, but refuses (Error Refused, "exists already") when `target` exists; the
  // temporary file is removed then.
  void commit_new(const std::filesystem::path& target);

  // Flushes and swaps the file with `target` in one step (both names stay; each now names what
  // the other did), then syncs the folder. Afterwards path() names the file that was at
  // `target`, which the destructor removes; the caller may read it first to see whether it was
  // what it expected. Returns false, changing nothing, when the file system cannot swap or
  // `target` does not exist.
  bool exchange_with(const std::filesystem::path& target);

 private:
  void close_fd();
  std::filesystem::path dir_;
  std::filesystem::path path_;
  std::string shown_as_;
  int fd_ = -1;
  bool done_ = false;
};

// What a run that puts several files in place one by one has placed, so that when it dies half
// way its files can be told from anybody else's: a locked temporary file in the same folder
// listing the device, inode, size, time of last change and name of each file. The last file
// listed is the one whose presence makes the set complete; while it is missing,
// remove_stale_temp_files removes the listed files that are still those very files. The
// journal goes when the object does.
class PlacementJournal {
 public:
  // Lists the files, flushed, before any of them is placed. Each is an open file descriptor
  // (of the temporary file, written whole) and the name it will have in `dir`. Throws Error
  // (Io) naming `shown_as`.
  PlacementJournal(const std::filesystem::path& dir, std::string_view hint, std::string shown_as,
                   const std::vector<std::pair<int, std::string>>& files);

 private:
  PendingFile file_;
};

}  // namespace paradox
