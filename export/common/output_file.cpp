/*
 * Decides what an output name leads to, writes beside it under a temporary name and moves the
 * finished file into place. resolve_output yields the OutputTarget that make_temp_beside works
 * from; put_in_place then commits the temporary file or drops it. Between those two calls
 * g_temp_path tells the signal handler what to remove, and it holds one path, so one temporary
 * file at a time is covered. TargetLock stands apart and serializes runs that change the same
 * existing file.
 */
#include "export/common/output_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>

#include "export/common/export_error.h"
#include "paradox/error.h"

namespace fs = std::filesystem;

namespace exporter {
namespace {

// The temporary file being written, removed when the program is stopped by a signal so that
// an interrupted export leaves nothing behind.
char g_temp_path[4096];

// Uses only calls POSIX allows inside a signal handler. Restoring the default action and raising
// the signal again lets the process end by that signal, so its parent sees the true cause.
extern "C" void remove_temp_and_exit(int sig) {
    if (g_temp_path[0]) ::unlink(g_temp_path);
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

// Names that stand for a descriptor this process has open: written into, never replaced.
bool names_open_descriptor(const std::string& path) {
    for (const char* prefix : {"/dev/stdout", "/dev/stderr", "/dev/fd/", "/proc/self/fd/"})
        if (path.rfind(prefix, 0) == 0) return true;
    return false;
}

}  // namespace

OutputTarget resolve_output(const std::string& name, bool force) {
    struct stat st {};
    // lstat looks at the name itself, so a symbolic link shows up as one. A name that does not
    // exist is free: it is returned with the defaults, with no mode to keep.
    if (::lstat(name.c_str(), &st) != 0) {
        if (errno == ENOENT) return {name};
        throw TargetError{name + ": " + std::strerror(errno)};
    }
    OutputTarget t{name};
    if (S_ISLNK(st.st_mode)) {
        // Overwrites st with what the link leads to, so the type and mode tests below judge that
        // file and not the link.
        if (::stat(name.c_str(), &st) != 0) {
            if (errno == ENOENT)
                throw TargetError{name + ": is a symbolic link to a file that does not exist; nothing written"};
            throw TargetError{name + ": cannot follow the symbolic link: " + std::strerror(errno)};
        }
        if (S_ISREG(st.st_mode) && !names_open_descriptor(name)) {
            std::error_code ec;
            // The resolved path is what gets replaced, so the link itself survives and goes on
            // pointing at the new file.
            t.path = fs::canonical(name, ec).string();
            if (ec) throw TargetError{name + ": cannot follow the symbolic link: " + ec.message()};
        }
    }
    if (S_ISDIR(st.st_mode)) throw TargetError{name + ": is a folder"};
    // Decided before the `force` test: writing into a device, a pipe or an open descriptor
    // replaces no file, so it needs no --force.
    if (S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode) || (S_ISREG(st.st_mode) && names_open_descriptor(name))) {
        t.write_into = true;
        return t;
    }
    if (!S_ISREG(st.st_mode)) throw TargetError{name + ": is a block device or another special file; pdx writes no such file"};
    if (!force) throw TargetError{name + ": exists already (use --force to replace it)"};
    t.keep_mode = true;
    t.mode = st.st_mode & 07777;
    return t;
}

std::unique_ptr<paradox::PendingFile> make_temp_beside(const OutputTarget& target) {
    const fs::path p(target.path);
    // A bare file name has an empty parent path, which stands for the current folder. The
    // temporary file shares the target's folder so that a rename can put it in place.
    const fs::path dir = p.has_parent_path() ? p.parent_path() : fs::path(".");
    paradox::remove_stale_temp_files(dir);
    std::unique_ptr<paradox::PendingFile> temp;
    try {
        temp = std::make_unique<paradox::PendingFile>(dir, p.filename().string(), target.path, 0666);
        if (target.keep_mode) temp->set_mode(target.mode);
    } catch (const paradox::Error& e) {
        throw TargetError{e.what()};
    }
    const std::string& name = temp->path().native();
    // The path must fit with its terminating zero. Otherwise the handlers are not installed by
    // this call and the buffer keeps its former content.
    if (name.size() < sizeof g_temp_path) {
        std::memcpy(g_temp_path, name.c_str(), name.size() + 1);
        for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) std::signal(sig, remove_temp_and_exit);
    }
    return temp;
}

// An empty path makes the handler skip the unlink. The handlers stay installed, and a signal then
// simply ends the program.
void forget_temp() { g_temp_path[0] = 0; }

void put_in_place(std::unique_ptr<paradox::PendingFile> temp, const std::string& target, bool replace) {
    try {
        if (replace) temp->commit_replace(target);
        else temp->commit_new(target);
    } catch (const paradox::Error& e) {
        // The file is released before its path is forgotten, so a signal arriving between the two
        // can still remove it.
        temp.reset();
        forget_temp();
        if (e.kind() == paradox::ErrorKind::Refused)
            throw TargetError{target + ": another program made this file while the export ran; it was left as it is and "
                                       "nothing was written"};
        throw TargetError{e.what()};
    }
    forget_temp();
}

TargetLock::TargetLock(const std::string& path) {
    for (;;) {
        fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd_ < 0) throw TargetError{path + ": " + std::strerror(errno)};
        // A signal handled during the wait interrupts flock with EINTR; the wait is then taken up
        // again.
        while (::flock(fd_, LOCK_EX) != 0)
            if (errno != EINTR) throw TargetError{path + ": cannot lock the file: " + std::strerror(errno)};
        struct stat held {}, named {};
        // The lock belongs to the opened file, not to its name. If another run renamed a new file
        // into place during the wait, the device or inode differs, and the loop opens and locks
        // the new one.
        if (::fstat(fd_, &held) == 0 && ::stat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
            held.st_ino == named.st_ino)
            return;
        ::close(fd_);  // replaced while waiting: hold the file that is there now
    }
}

// Closing the descriptor gives up the flock.
TargetLock::~TargetLock() {
    if (fd_ >= 0) ::close(fd_);
}

void report_file_size_limit() { std::signal(SIGXFSZ, SIG_IGN); }

}  // namespace exporter
