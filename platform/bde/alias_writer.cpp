#include "platform/bde/alias_writer.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>

#include "paradox/atomic_file.h"
#include "paradox/error.h"
#include "platform/bde/aliases.h"
#include "platform/rtl/codepage.h"
#include "platform/rtl/exception.h"
#include "platform/rtl/sysutils.h"

namespace fs = std::filesystem;

namespace bde {
namespace {

// The alias reader takes lines of at most this many bytes.
constexpr size_t kMaxLine = 199;

// What tells one state of the alias file from another: its identity and its times.
struct Seen {
    bool exists = false;
    struct stat st {};
    bool operator==(const Seen& o) const {
        if (exists != o.exists) return false;
        if (!exists) return true;
        return st.st_dev == o.st.st_dev && st.st_ino == o.st.st_ino && st.st_size == o.st.st_size &&
               st.st_mtim.tv_sec == o.st.st_mtim.tv_sec && st.st_mtim.tv_nsec == o.st.st_mtim.tv_nsec &&
               st.st_ctim.tv_sec == o.st.st_ctim.tv_sec && st.st_ctim.tv_nsec == o.st.st_ctim.tv_nsec;
    }
};

Seen look(const fs::path& file) {
    Seen s;
    if (::stat(file.c_str(), &s.st) == 0) s.exists = true;
    else if (errno != ENOENT) throw Exception(file.string() + ": " + std::strerror(errno));
    return s;
}

// The file's bytes and what it was when they were read, in one read.
struct Snapshot {
    Seen seen;
    std::string text;
};

Snapshot read_snapshot(const fs::path& file) {
    Snapshot snap;
    const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return snap;
        throw Exception(file.string() + ": " + std::strerror(errno));
    }
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    if (::fstat(fd, &snap.seen.st) != 0) throw Exception(file.string() + ": " + std::strerror(errno));
    snap.seen.exists = true;
    if (S_ISDIR(snap.seen.st.st_mode)) throw Exception(file.string() + ": is a folder, not an alias file");
    if (!S_ISREG(snap.seen.st.st_mode)) throw Exception(file.string() + ": is no regular file, not an alias file");
    char buf[8192];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw Exception(file.string() + ": read failed: " + std::strerror(errno));
        if (n == 0) break;
        snap.text.append(buf, static_cast<size_t>(n));
    }
    return snap;
}

// An exclusive lock (flock) on the alias file's folder for the whole read, change and write,
// so that two set-ups never append the same sections.
class FolderLock {
public:
    explicit FolderLock(const fs::path& dir) {
        fd_ = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd_ < 0) throw Exception(dir.string() + ": cannot open the folder: " + std::strerror(errno));
        while (::flock(fd_, LOCK_EX) != 0) {
            if (errno == EINTR) continue;
            const int err = errno;
            ::close(fd_);
            throw Exception(dir.string() + ": cannot lock the folder: " + std::strerror(err));
        }
    }
    ~FolderLock() { ::close(fd_); }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

private:
    int fd_ = -1;
};

const Alias* find_alias(const std::vector<Alias>& list, const AnsiString& name) {
    for (const auto& a : list)
        if (AnsiSameText(a.name, name)) return &a;
    return nullptr;
}

}  // namespace

namespace {

// One attempt: the sections to add to the file as read in `snap`, written to a temporary file
// and checked. Returns the aliases added and leaves `temp` ready for the rename; none added
// leaves `temp` empty.
std::vector<NewAlias> prepare(const fs::path& target, const Snapshot& snap, const std::vector<NewAlias>& wanted,
                              std::unique_ptr<paradox::PendingFile>& temp, bool always_write = false) {
    std::vector<Alias> old;
    if (snap.seen.exists) old = parse_alias_text(snap.text, target);

    std::vector<NewAlias> added;
    std::string sections;
    for (const NewAlias& a : wanted) {
        if (find_alias(old, a.name)) continue;
        bool again = false;
        for (const auto& b : added) again = again || AnsiSameText(a.name, b.name);
        if (again) continue;
        const std::string where = target.string() + ": alias " + rtl::shown(a.name);
        const std::string name = rtl::to_utf8_replacing(a.name);  // by character, not by byte
        if (name.empty() || name.find_first_of("[]\r\n") != std::string::npos)
            throw Exception(where + ": an alias name cannot be empty or hold '[', ']' or a line end");
        const std::string path = a.path.string();
        if (!a.path.is_absolute()) throw Exception(where + ": the folder " + path + " is not an absolute path");
        if (path.find_first_of("\r\n") != std::string::npos) throw Exception(where + ": the folder's path holds a line end");
        if (std::string("PATH=").size() + path.size() > kMaxLine || name.size() + 2 > kMaxLine)
            throw Exception(where + ": the line would be longer than the " + IntToStr(static_cast<long long>(kMaxLine)) +
                            " bytes an alias file's reader takes");
        sections += "[" + name + "]\nPATH=" + path + "\n";
        added.push_back(a);
    }
    if (added.empty() && !always_write) return added;

    std::string text = snap.text;
    if (!text.empty() && text.back() != '\n' && !sections.empty()) text += '\n';
    text += sections;

    try {
        temp = std::make_unique<paradox::PendingFile>(target.parent_path(), target.filename().string(), target.string(),
                                                      0644);
        temp->write(text);
        // The file keeps its mode and owner (a set-up run as root for a user leaves the user's file theirs).
        if (snap.seen.exists) {
            temp->set_mode(snap.seen.st.st_mode & 07777);
            temp->set_owner(snap.seen.st.st_uid, snap.seen.st.st_gid);
        }
        temp->flush();
    } catch (const paradox::Error& e) {
        throw Exception(e.what());
    }

    // What the reader makes of the new text must be the old aliases and the new ones.
    std::vector<Alias> now;
    try {
        now = read_alias_file(temp->path());
    } catch (const Exception& e) {
        throw Exception(target.string() + ": the new aliases would make the file unreadable: " + e.Message);
    }
    for (const Alias& a : old) {
        const Alias* b = find_alias(now, a.name);
        if (!b || b->path != a.path || b->codepage != a.codepage)
            throw Exception(target.string() + ": adding aliases would change alias " + rtl::shown(a.name) + "; nothing written");
    }
    for (const NewAlias& a : added) {
        const Alias* b = find_alias(now, a.name);
        if (!b || b->path != a.path)
            throw Exception(target.string() + ": alias " + rtl::shown(a.name) + " would not read back as " + a.path.string() +
                            "; nothing written");
    }
    return added;
}

std::vector<NewAlias> add_under_lock(const fs::path& target, const fs::path& dir, const std::vector<NewAlias>& wanted);

}  // namespace

std::vector<NewAlias> add_missing_aliases(const fs::path& file, const std::vector<NewAlias>& wanted) {
    std::error_code ec;
    fs::path target = file;
    if (fs::is_symlink(fs::symlink_status(file, ec))) {
        target = fs::weakly_canonical(file, ec);
        if (ec) throw Exception(file.string() + ": cannot follow the link: " + ec.message());
    }
    if (wanted.empty()) return {};
    const fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
    std::vector<fs::path> made;
    try {
        made = paradox::make_folders(dir);
    } catch (const paradox::Error& e) {
        throw Exception(e.what());
    }
    try {
        return add_under_lock(target, dir, wanted);
    } catch (...) {
        paradox::remove_empty_folders(made);
        throw;
    }
}

namespace {

std::vector<NewAlias> add_under_lock(const fs::path& target, const fs::path& dir, const std::vector<NewAlias>& wanted) {
    const FolderLock lock(dir);
    paradox::remove_stale_temp_files(dir);

    // Another program may change the file without taking the lock; what it wrote is never
    // replaced by text made from what was there before. The new file is swapped with the old
    // one in one step, and the file that comes out must be the one that was read; when it is
    // not, it is another program's version, which is now read and built on in its turn.
    constexpr int kAttempts = 20;
    Snapshot base = read_snapshot(target);
    Seen expected = base.seen;
    bool conflict = false;
    std::vector<NewAlias> result;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        std::unique_ptr<paradox::PendingFile> temp;
        std::vector<NewAlias> added = prepare(target, base, wanted, temp, conflict);
        if (!conflict) result = added;
        if (!temp) return result;
        try {
            if (!expected.exists) {
                try {
                    temp->commit_new(target);
                    return result;
                } catch (const paradox::Error& e) {
                    if (e.kind() != paradox::ErrorKind::Refused) throw;
                }
                base = read_snapshot(target);  // made meanwhile by another program
                expected = base.seen;
                continue;
            }
            if (!temp->exchange_with(target)) {
                // No swapping on this file system: a last look, then a plain rename.
                if (!(look(target) == expected)) {
                    base = read_snapshot(target);
                    expected = base.seen;
                    continue;
                }
                temp->commit_replace(target);
                return result;
            }
        } catch (const paradox::Error& e) {
            throw Exception(e.what());
        }
        const Snapshot out = read_snapshot(temp->path());
        const bool as_expected = out.seen.exists && out.seen.st.st_dev == expected.st.st_dev &&
                                 out.seen.st.st_ino == expected.st.st_ino && out.seen.st.st_size == expected.st.st_size &&
                                 out.seen.st.st_mtim.tv_sec == expected.st.st_mtim.tv_sec &&
                                 out.seen.st.st_mtim.tv_nsec == expected.st.st_mtim.tv_nsec;
        if (as_expected) return result;
        // Ours is in place now, made from an older text; the other program's is `out`.
        conflict = true;
        struct stat ours {};
        if (::fstat(temp->fd(), &ours) != 0) throw Exception(target.string() + ": " + std::strerror(errno));
        expected.exists = true;
        expected.st = ours;
        base = out;
    }
    throw Exception(target.string() + ": the file kept changing while the aliases were added; nothing written");
}

}  // namespace

}  // namespace bde
