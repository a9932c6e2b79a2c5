#include "cli/listing_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <filesystem>

#include "cli/command.h"

namespace fs = std::filesystem;

namespace cli {
namespace {

constexpr const char* kPrefix = ".pdx-listing-";
constexpr const char* kSuffix = ".tmp";

const std::string kExists = ": exists already (use --force to replace it)";

// What lies between `prefix` and `suffix` in name, or "" when the name does not have them.
std::string between(const std::string& name, const std::string& prefix, const std::string& suffix) {
    if (name.size() <= prefix.size() + suffix.size() || name.compare(0, prefix.size(), prefix) != 0 ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
        return "";
    return name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
}

bool all_digits(const std::string& s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A process id as these names write it: 1 to 9 digits; 0 for anything else.
long pid_in(const std::string& s) {
    if (s.empty() || s.size() > 9 || !all_digits(s)) return 0;
    return std::strtol(s.c_str(), nullptr, 10);
}

// The program that made a temporary file of that name, or 0 when the name is none of ours.
long owner_of(const std::string& name) {
    const std::string middle = between(name, kPrefix, kSuffix);
    const auto dash = middle.find('-');
    if (dash == std::string::npos) return 0;
    const std::string count = middle.substr(dash + 1);
    if (count.empty() || !all_digits(count)) return 0;
    return pid_in(middle.substr(0, dash));
}

bool program_has_ended(long pid) { return pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH; }

std::string reason(int err) { return std::strerror(err); }

// Adds a message for each listing of the run: none of them could be given its name, for `err`.
void every_one_failed(std::vector<std::string>& messages, const std::vector<ListingFolder::Staged>& staged, int err) {
    for (const auto& s : staged) messages.push_back(s.shown + ": " + reason(err));
}

// The program that was making that temporary folder for `leaf`, or 0 when the name is none of ours.
long builder_of(const std::string& name, const std::string& leaf) {
    return pid_in(between(name, "." + leaf + kPrefix, kSuffix));
}

// Calls fn with the name of every entry of the folder open as fd, but "." and "..".
template <class Fn>
void for_each_name(int fd, Fn fn) {
    const int scan = ::dup(fd);
    DIR* d = scan < 0 ? nullptr : ::fdopendir(scan);
    if (!d) {
        if (scan >= 0) ::close(scan);
        return;
    }
    while (const dirent* e = ::readdir(d))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) fn(std::string(e->d_name));
    ::closedir(d);
}

// Removes the files of a folder and the folder itself; it holds nothing but listings.
void remove_folder(int parent_fd, const std::string& name) {
    const int fd = ::openat(parent_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
        for_each_name(fd, [&](const std::string& file) { ::unlinkat(fd, file.c_str(), 0); });
        ::close(fd);
    }
    ::unlinkat(parent_fd, name.c_str(), AT_REMOVEDIR);
}

}  // namespace

ListingFolder::ListingFolder(const std::string& dir, const paradox::FolderSnapshot* listed) : dir_(dir) {
    // A folder that is not there yet is made whole; a name that does not say which folder it
    // is ("", ".", "..", a trailing slash) or leaves no room for the temporary name is not.
    const fs::path path(dir);
    const std::string leaf = path.filename().string();
    struct stat st;
    if (::lstat(dir.c_str(), &st) != 0 && errno == ENOENT && !leaf.empty() && leaf != "." && leaf != ".." &&
        leaf.size() + 32 < NAME_MAX) {
        start_new(path.has_parent_path() ? path.parent_path().string() : ".", leaf);
    } else {
        open_existing(listed);
    }
}

void ListingFolder::open_existing(const paradox::FolderSnapshot* listed) {
    std::error_code ec;
    fs::create_directories(dir_, ec);
    if (!fs::is_directory(dir_, ec))
        throw CommandError{kFailed, dir_ + ": cannot make the output folder" + (ec ? ": " + ec.message() : "")};
    fd_ = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ < 0) throw CommandError{kFailed, dir_ + ": " + reason(errno)};
    // What runs that were interrupted left behind, and the names there already.
    auto take = [&](const std::string& name) {
        const long pid = owner_of(name);
        if (pid != 0 && pid != ::getpid() && program_has_ended(pid)) ::unlinkat(fd_, name.c_str(), 0);
        else existing_.insert(name);
    };
    struct stat here, there;
    if (listed && !listed->table_files_only && ::fstat(fd_, &here) == 0 && ::stat(listed->dir.c_str(), &there) == 0 && here.st_dev == there.st_dev &&
        here.st_ino == there.st_ino) {
        // A name made since that listing is still refused when its listing is renamed.
        for (const auto& [stem, entries] : listed->by_stem)
            for (const auto& e : entries) take(e.name);
        return;
    }
    for_each_name(fd_, take);
}

void ListingFolder::start_new(const std::string& parent, const std::string& leaf) {
    std::error_code ec;
    fs::create_directories(parent, ec);
    parent_fd_ = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parent_fd_ < 0)
        throw CommandError{kFailed, dir_ + ": cannot make the output folder: " + (ec ? ec.message() : reason(errno))};
    leaf_ = leaf;
    // The temporary folders of runs for this folder that have ended.
    std::vector<std::string> stale;
    for_each_name(parent_fd_, [&](const std::string& name) {
        const long pid = builder_of(name, leaf);
        if (pid != 0 && pid != ::getpid() && program_has_ended(pid)) stale.push_back(name);
    });
    for (const auto& name : stale) remove_folder(parent_fd_, name);
    building_ = "." + leaf + kPrefix + std::to_string(::getpid()) + kSuffix;
    int made = ::mkdirat(parent_fd_, building_.c_str(), 0777);
    if (made != 0 && errno == EEXIST) {
        // Left by an ended program that had this one's number.
        remove_folder(parent_fd_, building_);
        made = ::mkdirat(parent_fd_, building_.c_str(), 0777);
    }
    if (made != 0 ||
        (fd_ = ::openat(parent_fd_, building_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)) < 0) {
        const int err = errno;
        ::unlinkat(parent_fd_, building_.c_str(), AT_REMOVEDIR);
        throw CommandError{kFailed, dir_ + ": cannot make the output folder: " + reason(err)};
    }
}

ListingFolder::~ListingFolder() {
    for (const auto& temp : pending_) ::unlinkat(fd_, temp.c_str(), 0);
    if (fd_ >= 0) ::close(fd_);
    if (parent_fd_ >= 0) {
        if (!built_) ::unlinkat(parent_fd_, building_.c_str(), AT_REMOVEDIR);
        ::close(parent_fd_);
    }
}

std::string ListingFolder::stage(const std::string& name, const std::string& shown, const std::string& text, bool overwrite,
                                 bool taken, bool first) {
    if (taken || (!overwrite && existing_.count(name))) throw CommandError{kFailed, shown + kExists};
    // In a folder being made the first listing of a name is written under that name: nobody
    // sees the folder before commit.
    const bool direct = parent_fd_ >= 0 && first;
    std::string temp;
    int fd = -1;
    for (;;) {
        if (direct) {
            temp = name;
        } else {
            std::lock_guard<std::mutex> lock(mutex_);
            temp = kPrefix + std::to_string(::getpid()) + "-" + std::to_string(next_++) + kSuffix;
        }
        fd = ::openat(fd_, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST || direct) break;
    }
    if (fd < 0) throw CommandError{kFailed, shown + ": " + reason(errno)};
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int err = errno;
            ::close(fd);
            ::unlinkat(fd_, temp.c_str(), 0);
            throw CommandError{kFailed, shown + ": " + reason(err)};
        }
        done += static_cast<size_t>(n);
    }
    // Starts writing the listing out now, so that the one flush at the end has less to wait
    // for. It waits for nothing, and that flush is still what makes the listings durable.
    (void)::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
    if (::close(fd) != 0) {
        const int err = errno;
        ::unlinkat(fd_, temp.c_str(), 0);
        throw CommandError{kFailed, shown + ": " + reason(err)};
    }
    std::lock_guard<std::mutex> lock(mutex_);
    pending_.push_back(temp);
    return temp;
}

// Renames the files staged in the folder `from` to their listings' names in the folder `to`,
// in the order given; with overwrite false, an existing name is refused and left alone.
std::vector<std::string> ListingFolder::give_names(int from, int to, const std::vector<Staged>& staged, bool overwrite) {
    std::vector<std::string> messages;
    bool no_replace = true;  // until the file system refuses it
    for (const auto& s : staged) {
        if (from == to && s.temp == s.name) continue;  // written under its name already
        const char* old_name = s.temp.c_str();
        const char* new_name = s.name.c_str();
        int rc = 0;
        if (overwrite) {
            rc = ::renameat(from, old_name, to, new_name);
        } else {
            // A name made meanwhile is refused, not replaced.
            rc = no_replace ? ::renameat2(from, old_name, to, new_name, RENAME_NOREPLACE) : -1;
            if (rc != 0 && (!no_replace || errno == EINVAL || errno == ENOSYS)) {
                no_replace = false;
                rc = ::linkat(from, old_name, to, new_name, 0);
                if (rc == 0) ::unlinkat(from, old_name, 0);
            }
        }
        if (rc != 0) {
            const int err = errno;
            messages.push_back(s.shown + (err == EEXIST ? kExists : ": " + reason(err)));
            ::unlinkat(from, old_name, 0);
        }
    }
    return messages;
}

std::vector<std::string> ListingFolder::commit(const std::vector<Staged>& staged, bool overwrite) {
    if (parent_fd_ >= 0) return commit_new(staged, overwrite);
    std::vector<std::string> messages;
    if (staged.empty()) return messages;
    if (::syncfs(fd_) != 0) {
        const int err = errno;
        every_one_failed(messages, staged, err);
        return messages;  // the destructor removes the temporary files
    }
    messages = give_names(fd_, fd_, staged, overwrite);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        pending_.clear();
    }
    if (::fsync(fd_) != 0) messages.push_back(dir_ + ": the folder cannot be flushed: " + reason(errno));
    return messages;
}

std::vector<std::string> ListingFolder::commit_new(const std::vector<Staged>& staged, bool overwrite) {
    std::vector<std::string> messages;
    if (::syncfs(fd_) != 0) {
        const int err = errno;
        every_one_failed(messages, staged, err);
        return messages;  // the destructor removes the temporary folder
    }
    // A later listing of a name that an earlier one took replaces it, as in any other folder.
    std::vector<Staged> later;
    for (const auto& s : staged)
        if (s.temp != s.name) later.push_back(s);
    messages = give_names(fd_, fd_, later, true);
    if (!later.empty() && ::fsync(fd_) != 0) {
        const int err = errno;
        every_one_failed(messages, staged, err);
        return messages;
    }
    std::vector<Staged> in_place = staged;
    for (auto& s : in_place) s.temp = s.name;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        pending_.clear();
        for (const auto& s : in_place) pending_.push_back(s.name);  // until the folder has its name
    }
    if (::renameat2(parent_fd_, building_.c_str(), parent_fd_, leaf_.c_str(), RENAME_NOREPLACE) == 0) {
        built_ = true;
        std::lock_guard<std::mutex> lock(mutex_);
        pending_.clear();
    } else if (errno == EEXIST || errno == ENOTEMPTY || errno == EINVAL || errno == ENOSYS || errno == ENOTDIR) {
        // Another program made the folder meanwhile (or the file system cannot rename without
        // replacing): the listings go into it one by one.
        (void)::mkdirat(parent_fd_, leaf_.c_str(), 0777);
        const int to = ::openat(parent_fd_, leaf_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (to < 0) {
            const int err = errno;
            every_one_failed(messages, staged, err);
            return messages;
        }
        std::vector<Staged> unique;
        std::unordered_set<std::string> seen;
        for (const auto& s : in_place)
            if (seen.insert(s.name).second) unique.push_back(s);
        for (auto& m : give_names(fd_, to, unique, overwrite)) messages.push_back(std::move(m));
        {
            std::lock_guard<std::mutex> lock(mutex_);
            pending_.clear();
        }
        if (::fsync(to) != 0) messages.push_back(dir_ + ": the folder cannot be flushed: " + reason(errno));
        ::close(to);
        return messages;  // the destructor removes the emptied temporary folder
    } else {
        const int err = errno;
        every_one_failed(messages, staged, err);
        return messages;
    }
    if (::fsync(parent_fd_) != 0) messages.push_back(dir_ + ": the folder cannot be flushed: " + reason(errno));
    return messages;
}

}  // namespace cli
