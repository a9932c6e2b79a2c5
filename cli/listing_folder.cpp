#include "cli/listing_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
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

// The program that made a temporary file of that name, or 0 when the name is none of ours.
long owner_of(const std::string& name) {
    const std::string prefix = kPrefix, suffix = kSuffix;
    if (name.size() <= prefix.size() + suffix.size() || name.compare(0, prefix.size(), prefix) != 0 ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
        return 0;
    const std::string middle = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    const auto dash = middle.find('-');
    if (dash == std::string::npos || dash == 0 || dash + 1 == middle.size()) return 0;
    const auto digits = [](const std::string& s) { return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; }); };
    if (!digits(middle.substr(0, dash)) || !digits(middle.substr(dash + 1)) || dash > 9) return 0;
    return std::strtol(middle.substr(0, dash).c_str(), nullptr, 10);
}

bool program_has_ended(long pid) { return pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH; }

}  // namespace

ListingFolder::ListingFolder(const std::string& dir) : dir_(dir) {
    fd_ = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ < 0) throw CommandError{kFailed, dir + ": " + std::strerror(errno)};
    // What runs that were interrupted left behind.
    const int scan = ::dup(fd_);
    DIR* d = scan < 0 ? nullptr : ::fdopendir(scan);
    if (!d) {
        if (scan >= 0) ::close(scan);
        return;
    }
    while (const dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        const long pid = owner_of(name);
        if (pid != 0 && pid != ::getpid() && program_has_ended(pid)) ::unlinkat(fd_, name.c_str(), 0);
        else existing_.insert(name);
    }
    ::closedir(d);
}

ListingFolder::~ListingFolder() {
    for (const auto& temp : pending_) ::unlinkat(fd_, temp.c_str(), 0);
    if (fd_ >= 0) ::close(fd_);
}

std::string ListingFolder::stage(const std::string& name, const std::string& shown, const std::string& text, bool overwrite,
                                 bool taken) {
    if (taken || (!overwrite && existing_.count(name))) throw CommandError{kFailed, shown + kExists};
    std::string temp;
    int fd = -1;
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            temp = kPrefix + std::to_string(::getpid()) + "-" + std::to_string(next_++) + kSuffix;
        }
        fd = ::openat(fd_, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0 || errno != EEXIST) break;
    }
    if (fd < 0) throw CommandError{kFailed, shown + ": " + std::strerror(errno)};
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int err = errno;
            ::close(fd);
            ::unlinkat(fd_, temp.c_str(), 0);
            throw CommandError{kFailed, shown + ": " + std::strerror(err)};
        }
        done += static_cast<size_t>(n);
    }
    // Starts writing the listing out now, so that the one flush at the end has less to wait
    // for. It waits for nothing, and that flush is still what makes the listings durable.
    (void)::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
    if (::close(fd) != 0) {
        const int err = errno;
        ::unlinkat(fd_, temp.c_str(), 0);
        throw CommandError{kFailed, shown + ": " + std::strerror(err)};
    }
    std::lock_guard<std::mutex> lock(mutex_);
    pending_.push_back(temp);
    return temp;
}

std::vector<std::string> ListingFolder::commit(const std::vector<Staged>& staged, bool overwrite) {
    std::vector<std::string> messages;
    if (staged.empty()) return messages;
    if (::syncfs(fd_) != 0) {
        const int err = errno;
        for (const auto& s : staged) messages.push_back(s.shown + ": " + std::strerror(err));
        return messages;  // the destructor removes the temporary files
    }
    bool no_replace = true;  // the file system can refuse an existing name in a rename
    for (const auto& s : staged) {
        const char* from = s.temp.c_str();
        const char* to = s.name.c_str();
        int rc = 0;
        if (overwrite) {
            rc = ::renameat(fd_, from, fd_, to);
        } else {
            // A name made meanwhile is refused, not replaced.
            rc = no_replace ? ::renameat2(fd_, from, fd_, to, RENAME_NOREPLACE) : -1;
            if (rc != 0 && (!no_replace || errno == EINVAL || errno == ENOSYS)) {
                no_replace = false;
                rc = ::linkat(fd_, from, fd_, to, 0);
                if (rc == 0) ::unlinkat(fd_, from, 0);
            }
        }
        if (rc != 0) {
            const int err = errno;
            messages.push_back(s.shown + (err == EEXIST ? kExists : ": " + std::string(std::strerror(err))));
            ::unlinkat(fd_, from, 0);
        }
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        pending_.clear();
    }
    if (::fsync(fd_) != 0) messages.push_back(dir_ + ": the folder cannot be flushed: " + std::strerror(errno));
    return messages;
}

}  // namespace cli
