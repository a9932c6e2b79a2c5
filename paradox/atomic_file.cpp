/*
 * Writes a file under a temporary name in a folder, flushes it, and only then moves it to its
 * final name. The temporary file stays locked while its PendingFile holds it open, and the kernel
 * drops the lock when the process ends, so remove_stale_temp_files can tell leftovers from files
 * in use. A PlacementJournal is such a temporary file too: it lists files about to be placed
 * together, and if its run dies, the next cleaning uses the list to take back an incomplete set.
 */
#include "paradox/atomic_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>

#include "paradox/error.h"

namespace paradox {
namespace {

// A temporary name is this prefix, six random characters, a dash and as much of the hint as fits.
constexpr std::string_view kPrefix = ".pdxtmp-";
constexpr std::size_t kRandomChars = 6;

std::string reason(int err) { return std::strerror(err); }

// pathconf gives -1 both on failure and when there is no limit; 255 stands in for either.
std::size_t longest_name(const std::filesystem::path& dir) {
  const long n = ::pathconf(dir.c_str(), _PC_NAME_MAX);
  return n > 0 ? static_cast<std::size_t>(n) : 255;
}

std::string random_chars() {
  static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  thread_local std::mt19937 gen{std::random_device{}()};
  // The bounds are inclusive and sizeof counts the closing null: 62 characters make sizeof 63, so
  // the picks run from 0 to 61.
  std::uniform_int_distribution<int> pick(0, static_cast<int>(sizeof kAlphabet) - 2);
  std::string s;
  for (std::size_t i = 0; i < kRandomChars; ++i) s.push_back(kAlphabet[pick(gen)]);
  return s;
}

// An inode number is unique only within its device, so both must match.
bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

constexpr std::string_view kJournalSuffix = ".placing";

long long mtime_ns_of(const struct stat& st) {
  return static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
}

bool is_journal_name(std::string_view name) {
  return name.size() > kJournalSuffix.size() && name.substr(name.size() - kJournalSuffix.size()) == kJournalSuffix;
}

// The entries of a dead run's journal (held open in fd): removes the files it placed unless the
// last one is in place. A line is "DEV INO SIZE MTIME_NS NAME"; a name is a plain file name of
// the folder. The size and time of last change tell a file from a later one that got the same
// inode after it was removed (a rename leaves both as they were).
void undo_placement(const std::filesystem::path& dir, int fd) {
  std::string text;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buf, static_cast<std::size_t>(n));
    if (text.size() > (1u << 20)) return;  // no journal of ours is this long
  }
  struct Entry {
    dev_t dev;
    ino_t ino;
    off_t size;
    long long mtime_ns;
    std::string name;
  };
  std::vector<Entry> entries;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = text.find('\n', at);
    if (end == std::string::npos) return;  // cut short: the run died while writing it, before placing anything
    const std::string line = text.substr(at, end - at);
    at = end + 1;
    unsigned long long dev = 0, ino = 0, size = 0;
    long long mtime_ns = 0;
    int used = 0;
    // The %n stores where the name starts and is not counted in the result, hence the separate
    // test of used. For "8 131 512 2000000000 T.DB" it is 21, and taking the rest of the line from
    // there keeps spaces inside a name.
    if (std::sscanf(line.c_str(), "%llu %llu %llu %lld %n", &dev, &ino, &size, &mtime_ns, &used) != 4 || used <= 0) return;
    std::string name = line.substr(static_cast<std::size_t>(used));
    // A slash or a dot name could lead out of the folder. One bad line gives up the whole journal
    // with nothing removed, since removal starts only after every line has been read.
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) return;
    entries.push_back({static_cast<dev_t>(dev), static_cast<ino_t>(ino), static_cast<off_t>(size), mtime_ns, std::move(name)});
  }
  if (entries.empty()) return;
  struct stat st {};
  // The last name stands for the whole set, so files have to be placed in the order the journal
  // lists them.
  if (::lstat((dir / entries.back().name).c_str(), &st) == 0) return;  // complete
  for (const Entry& e : entries) {
    const std::filesystem::path p = dir / e.name;
    // lstat looks at the name itself, so a symbolic link that now has the name fails the
    // regular-file test and stays.
    if (::lstat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_dev == e.dev && st.st_ino == e.ino &&
        st.st_size == e.size && mtime_ns_of(st) == e.mtime_ns)
      ::unlink(p.c_str());
  }
}

}  // namespace

// The length must exceed 8 + 6 = 14, so at least one character follows the random ones; the
// constructor puts a dash there.
bool is_temp_file_name(std::string_view name) noexcept {
  return name.size() > kPrefix.size() + kRandomChars && name.substr(0, kPrefix.size()) == kPrefix;
}

// Tries the lock that a living writer would hold and skips the file when it is taken. The result
// counts the temporary files removed, not the placed files that a journal takes back; a folder
// that cannot be opened gives 0.
int remove_stale_temp_files(const std::filesystem::path& dir) noexcept {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return 0;
  int removed = 0;
  while (const dirent* e = ::readdir(d)) {
    if (!is_temp_file_name(e->d_name)) continue;
    const std::filesystem::path p = dir / e->d_name;
    // O_NOFOLLOW refuses a symbolic link, and O_NONBLOCK keeps a FIFO with a matching name from
    // stalling the open.
    const int fd = ::open(p.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat held {}, named {};
    // Unlocked means its writer is gone; the name must still lead to the file that was locked.
    if (::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
        ::lstat(p.c_str(), &named) == 0 && same_file(held, named)) {
      // The journal is undone before it is unlinked, so a cleaner that dies in between leaves it
      // for the next one.
      if (is_journal_name(e->d_name)) undo_placement(dir, fd);
      if (::unlink(p.c_str()) == 0) ++removed;
    }
    ::close(fd);
  }
  ::closedir(d);
  return removed;
}

// A rename is an entry in the folder, which needs its own fsync to last through a crash. Failures
// are ignored because the file already has its final name by then.
void sync_folder(const std::filesystem::path& dir) noexcept {
  const int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// Climbs to the nearest existing name, then makes the missing folders from the top down. For a/b/c
// with only a present, it collects c and b, makes b and then c, and returns them in that order.
// Only folders made by this call are returned, so undoing them leaves others' folders alone.
std::vector<std::filesystem::path> make_folders(const std::filesystem::path& dir) {
  std::vector<std::filesystem::path> missing;
  std::error_code ec;
  for (std::filesystem::path p = dir; !p.empty() && !std::filesystem::exists(std::filesystem::symlink_status(p, ec));
       p = p.parent_path()) {
    missing.push_back(p);
    // The root is its own parent, so climbing further would never end.
    if (p == p.parent_path()) break;
  }
  std::vector<std::filesystem::path> made;
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    // EEXIST means that someone else made the folder since the look above; that is accepted, but
    // the folder is not listed as ours.
    if (::mkdir(it->c_str(), 0777) == 0) {
      made.push_back(*it);
    } else if (errno != EEXIST) {
      // Saved first, because the rmdir calls in the cleanup can overwrite errno.
      const int err = errno;
      remove_empty_folders(made);
      throw Error(ErrorKind::Io, it->string(), "cannot make the folder: " + reason(err));
    }
  }
  if (!std::filesystem::is_directory(dir, ec)) {
    remove_empty_folders(made);
    throw Error(ErrorKind::Io, dir.string(), "cannot make the folder: a file has its name");
  }
  return made;
}

void remove_empty_folders(const std::vector<std::filesystem::path>& made) noexcept {
  // Goes deepest first, since a parent can go only after its children. rmdir refuses a folder that
  // has gained content, which then stays.
  for (auto it = made.rbegin(); it != made.rend(); ++it) ::rmdir(it->c_str());
}

PendingFile::PendingFile(const std::filesystem::path& dir, std::string_view hint, std::string shown_as, mode_t mode)
    : dir_(dir.empty() ? std::filesystem::path(".") : dir), shown_as_(std::move(shown_as)) {
  const std::size_t room = longest_name(dir_);
  // Prefix, random part and dash take 8 + 6 + 1 = 15 bytes, so a 255-byte limit leaves 240 for the
  // hint.
  const std::size_t fixed = kPrefix.size() + kRandomChars + 1;
  const std::string_view kept = room > fixed ? hint.substr(0, room - fixed) : std::string_view();
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = std::string(kPrefix) + random_chars() + "-" + std::string(kept);
    if (name.size() > room) name.resize(room);
    const std::filesystem::path p = dir_ / name;
    const int fd = ::open(p.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      throw Error(ErrorKind::Io, shown_as_, "cannot make a temporary file in " + dir_.string() + ": " + reason(errno));
    }
    // A cleaner of another run may have taken the new file for a leftover between the open and
    // the lock; then it is gone or going, and another name is tried.
    struct stat held {}, named {};
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::fstat(fd, &held) != 0 || ::lstat(p.c_str(), &named) != 0 ||
        !same_file(held, named)) {
      ::close(fd);
      continue;
    }
    // The descriptor stays open from here on because closing it would release the lock and let a
    // cleaner take the file.
    fd_ = fd;
    path_ = p;
    return;
  }
  throw Error(ErrorKind::Io, shown_as_, "cannot make a temporary file in " + dir_.string());
}

PendingFile::~PendingFile() {
  // Unlinked before the close, while the lock is still held. After a commit done_ is set, so the
  // old temporary name is left alone.
  if (!done_ && !path_.empty()) ::unlink(path_.c_str());
  close_fd();
}

void PendingFile::close_fd() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void PendingFile::write(std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A write of zero bytes is reported as EIO; going round again could loop forever.
    if (n <= 0) throw Error(ErrorKind::Io, shown_as_, "cannot write the file: " + reason(n == 0 ? EIO : errno));
    done += static_cast<std::size_t>(n);
  }
}

void PendingFile::write(std::string_view text) {
  write(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// fchmod sets the mode exactly, whereas the mode given to the constructor's open is reduced by the
// umask.
void PendingFile::set_mode(mode_t mode) {
  if (::fchmod(fd_, mode) != 0) throw Error(ErrorKind::Io, shown_as_, "cannot set the file's mode: " + reason(errno));
}

void PendingFile::set_owner(uid_t uid, gid_t gid) {
  struct stat st {};
  if (::fstat(fd_, &st) == 0 && st.st_uid == uid && st.st_gid == gid) return;
  // Only a privileged process may give a file away; an ordinary user's own file needs none.
  if (::fchown(fd_, uid, gid) != 0 && errno != EPERM)
    throw Error(ErrorKind::Io, shown_as_, "cannot keep the file's owner: " + reason(errno));
}

void PendingFile::flush() {
  if (::fsync(fd_) != 0) throw Error(ErrorKind::Io, shown_as_, "cannot flush the file: " + reason(errno));
}

void PendingFile::commit_replace(const std::filesystem::path& target) {
  // The content must reach the disk before the name does, or a crash could leave the target name
  // on an incomplete file.
  flush();
  if (::rename(path_.c_str(), target.c_str()) != 0)
    throw Error(ErrorKind::Io, shown_as_, "cannot put the file in place: " + reason(errno));
  done_ = true;
  close_fd();
  sync_folder(target.has_parent_path() ? target.parent_path() : std::filesystem::path("."));
}

// Swaps the two names. On success done_ stays false on purpose of the cleanup: the temporary name
// now holds the target's former content, which the destructor removes. False means that nothing
// was swapped, because the exchange is not supported or a name such as the target does not exist,
// and the object can still be committed another way.
bool PendingFile::exchange_with(const std::filesystem::path& target) {
  flush();
  if (::renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) != 0) {
    if (errno == EINVAL || errno == ENOSYS || errno == ENOENT) return false;
    throw Error(ErrorKind::Io, shown_as_, "cannot put the file in place: " + reason(errno));
  }
  sync_folder(target.has_parent_path() ? target.parent_path() : std::filesystem::path("."));
  return true;
}

void PendingFile::commit_new(const std::filesystem::path& target) {
  flush();
  if (::renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) != 0) {
    int err = errno;
    if (err == EINVAL || err == ENOSYS) {
      // A file system without the no-replace rename: link() refuses an existing name too.
      if (::link(path_.c_str(), target.c_str()) == 0) {
        ::unlink(path_.c_str());
        err = 0;
      } else {
        err = errno;
      }
    }
    // A taken name is reported as Refused instead of Io, so callers can tell it from a failure of
    // the disk; the temporary file is then removed by the destructor.
    if (err == EEXIST) throw Error(ErrorKind::Refused, target.string(), "exists already");
    if (err != 0) throw Error(ErrorKind::Io, shown_as_, "cannot put the file in place: " + reason(err));
  }
  done_ = true;
  close_fd();
  sync_folder(target.has_parent_path() ? target.parent_path() : std::filesystem::path("."));
}

// The hint is cut to 40 bytes, giving a name of at most 8 + 6 + 1 + 40 + 8 = 63 bytes.
PlacementJournal::PlacementJournal(const std::filesystem::path& dir, std::string_view hint, std::string shown_as,
                                   const std::vector<std::pair<int, std::string>>& files)
    : file_(dir, std::string(hint.substr(0, 40)) + std::string(kJournalSuffix), std::move(shown_as), 0600) {
  // The suffix is what marks a journal; the hint is cut so that a folder's longest name holds
  // it whole, which is checked all the same.
  if (!is_journal_name(file_.path().filename().string()))
    throw Error(ErrorKind::Io, file_.path().string(), "the folder's names are too short for a journal");
  std::string text;
  for (const auto& [fd, name] : files) {
    struct stat st {};
    // Size and time of change are recorded here, so each file must be fully written beforehand; a
    // later write would make the undo take it for a different file and leave it.
    if (::fstat(fd, &st) != 0) throw Error(ErrorKind::Io, name, "cannot read the file's identity: " + reason(errno));
    text += std::to_string(static_cast<unsigned long long>(st.st_dev)) + " " +
            std::to_string(static_cast<unsigned long long>(st.st_ino)) + " " +
            std::to_string(static_cast<unsigned long long>(st.st_size)) + " " + std::to_string(mtime_ns_of(st)) + " " +
            name + "\n";
  }
  file_.write(text);
  // Flushed before the constructor returns, so the list is on disk before the caller can place the
  // first file.
  file_.flush();
}

}  // namespace paradox
