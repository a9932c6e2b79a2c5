#include "platform/bde/alias_writer.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string_view>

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

// What one change of the alias file does, attempt by attempt. `text` gives the file's new text
// for the bytes read (nullopt: nothing to write); `check` compares the aliases before and after
// and throws when the new text would read back otherwise than meant.
struct Change {
    std::function<std::optional<std::string>(const Snapshot& snap, const std::vector<Alias>& old, bool conflict)> text;
    std::function<void(const std::vector<Alias>& old, const std::vector<Alias>& now)> check;
};

// Every alias of `old` but those `except` names reads back the same from `now`.
void check_kept(const fs::path& target, const std::vector<Alias>& old, const std::vector<Alias>& now,
                const AnsiString* except, const char* doing) {
    for (const Alias& a : old) {
        if (except && AnsiSameText(a.name, *except)) continue;
        const Alias* b = find_alias(now, a.name);
        if (!b || b->path != a.path || b->codepage != a.codepage)
            throw Exception(target.string() + ": " + doing + " would change alias " + rtl::shown(a.name) + "; nothing written");
    }
}

// One attempt: the new text for the file as read in `snap`, written to a temporary file and
// checked. Leaves `temp` ready for the rename, or empty when there is nothing to write.
void prepare(const fs::path& target, const Snapshot& snap, const Change& change, std::unique_ptr<paradox::PendingFile>& temp,
             bool always_write) {
    std::vector<Alias> old;
    if (snap.seen.exists) old = parse_alias_text(snap.text, target);
    std::optional<std::string> text = change.text(snap, old, always_write);
    if (!text) {
        if (!always_write) return;
        text = snap.text;
    }
    try {
        temp = std::make_unique<paradox::PendingFile>(target.parent_path(), target.filename().string(), target.string());
        temp->write(*text);
        // The file keeps its mode and owner (a set-up run as root for a user leaves the user's file theirs).
        if (snap.seen.exists) {
            temp->set_mode(snap.seen.st.st_mode & 07777);
            temp->set_owner(snap.seen.st.st_uid, snap.seen.st.st_gid);
        }
        temp->flush();
    } catch (const paradox::Error& e) {
        throw Exception(e.what());
    }
    // What the reader makes of the new text must be what was meant.
    std::vector<Alias> now;
    try {
        now = read_alias_file(temp->path());
    } catch (const Exception& e) {
        throw Exception(target.string() + ": the change would make the file unreadable: " + e.Message);
    }
    change.check(old, now);
}

void change_under_lock(const fs::path& target, const fs::path& dir, const Change& change);

// Makes the folders, follows a link, and changes the file under the lock.
void change_file(const fs::path& file, const Change& change) {
    std::error_code ec;
    fs::path target = file;
    if (fs::is_symlink(fs::symlink_status(file, ec))) {
        target = fs::weakly_canonical(file, ec);
        if (ec) throw Exception(file.string() + ": cannot follow the link: " + ec.message());
    }
    const fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
    std::vector<fs::path> made;
    try {
        made = paradox::make_folders(dir);
    } catch (const paradox::Error& e) {
        throw Exception(e.what());
    }
    try {
        change_under_lock(target, dir, change);
    } catch (...) {
        paradox::remove_empty_folders(made);
        throw;
    }
}

// The name of the section a line opens, or nullopt for any other line.
std::optional<std::string> section_of(std::string_view line) {
    const size_t b = line.find_first_not_of(" \t\r");
    if (b == std::string_view::npos || line[b] != '[') return std::nullopt;
    const size_t e = line.find(']', b);
    if (e == std::string_view::npos) return std::nullopt;
    return std::string(line.substr(b + 1, e - b - 1));
}

bool names_alias(const std::string& section, const AnsiString& name) {
    try {
        return AnsiSameText(rtl::from_utf8(section), name);
    } catch (const Exception&) {
        return false;
    }
}

}  // namespace

std::vector<NewAlias> add_missing_aliases(const fs::path& file, const std::vector<NewAlias>& wanted) {
    if (wanted.empty()) return {};
    std::vector<NewAlias> result;
    std::vector<NewAlias> added;
    Change change;
    change.text = [&](const Snapshot& snap, const std::vector<Alias>& old, bool conflict) -> std::optional<std::string> {
        added.clear();
        std::string sections;
        for (const NewAlias& a : wanted) {
            if (find_alias(old, a.name)) continue;
            bool again = false;
            for (const auto& b : added) again = again || AnsiSameText(a.name, b.name);
            if (again) continue;
            const std::string where = file.string() + ": alias " + rtl::shown(a.name);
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
        if (!conflict) result = added;
        if (added.empty()) return std::nullopt;
        std::string text = snap.text;
        if (!text.empty() && text.back() != '\n') text += '\n';
        return text + sections;
    };
    change.check = [&](const std::vector<Alias>& old, const std::vector<Alias>& now) {
        check_kept(file, old, now, nullptr, "adding aliases");
        for (const NewAlias& a : added) {
            const Alias* b = find_alias(now, a.name);
            if (!b || b->path != a.path)
                throw Exception(file.string() + ": alias " + rtl::shown(a.name) + " would not read back as " + a.path.string() +
                                "; nothing written");
        }
    };
    change_file(file, change);
    return result;
}

bool remove_alias(const fs::path& file, const AnsiString& name) {
    std::error_code ec;
    if (!fs::exists(file, ec)) return false;
    bool removed = false;
    Change change;
    change.text = [&](const Snapshot& snap, const std::vector<Alias>& old, bool conflict) -> std::optional<std::string> {
        const bool there = find_alias(old, name) != nullptr;
        if (!conflict) removed = there;
        if (!there) return std::nullopt;
        // Every section of that name goes, from its header to its last key; comments and
        // blank lines after that stay with what follows.
        std::string text, between;
        bool dropping = false;
        size_t at = 0;
        while (at < snap.text.size()) {
            size_t end = snap.text.find('\n', at);
            end = end == std::string::npos ? snap.text.size() : end + 1;
            const std::string_view line(snap.text.data() + at, end - at);
            at = end;
            if (const auto section = section_of(line)) {
                text += between;
                between.clear();
                dropping = names_alias(*section, name);
                if (!dropping) text += line;
                continue;
            }
            const size_t b = line.find_first_not_of(" \t\r\n");
            const bool remark = b == std::string_view::npos || line[b] == ';' || line[b] == '#';
            if (!dropping)
                text += line;
            else if (remark)
                between += line;
            else
                between.clear();
        }
        return text + between;
    };
    change.check = [&](const std::vector<Alias>& old, const std::vector<Alias>& now) {
        check_kept(file, old, now, &name, "removing the alias");
        if (find_alias(now, name)) throw Exception(file.string() + ": alias " + rtl::shown(name) + " would stay; nothing written");
    };
    change_file(file, change);
    return removed;
}

namespace {

void change_under_lock(const fs::path& target, const fs::path& dir, const Change& change) {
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
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        std::unique_ptr<paradox::PendingFile> temp;
        prepare(target, base, change, temp, conflict);
        if (!temp) return;
        try {
            if (!expected.exists) {
                try {
                    temp->commit_new(target);
                    return;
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
                return;
            }
        } catch (const paradox::Error& e) {
            throw Exception(e.what());
        }
        const Snapshot out = read_snapshot(temp->path());
        const bool as_expected = out.seen.exists && out.seen.st.st_dev == expected.st.st_dev &&
                                 out.seen.st.st_ino == expected.st.st_ino && out.seen.st.st_size == expected.st.st_size &&
                                 out.seen.st.st_mtim.tv_sec == expected.st.st_mtim.tv_sec &&
                                 out.seen.st.st_mtim.tv_nsec == expected.st.st_mtim.tv_nsec;
        if (as_expected) return;
        // Ours is in place now, made from an older text; the other program's is `out`.
        conflict = true;
        struct stat ours {};
        if (::fstat(temp->fd(), &ours) != 0) throw Exception(target.string() + ": " + std::strerror(errno));
        expected.exists = true;
        expected.st = ours;
        base = out;
    }
    throw Exception(target.string() + ": the file kept changing while it was being changed; nothing written");
}

}  // namespace

}  // namespace bde
