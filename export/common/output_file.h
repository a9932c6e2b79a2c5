#pragma once
// The file a target writes: what an output name leads to, the temporary file beside it, and
// the rename that puts it in place.
#include <sys/types.h>

#include <memory>
#include <string>

#include "paradox/atomic_file.h"

namespace exporter {

// What an output name leads to: a character device or a named pipe is written into; a
// symbolic link is followed to the regular file it leads to, which is replaced whole and keeps
// its mode; a link to nothing, a folder and other special files are refused.
struct OutputTarget {
    std::string path;  // the file to replace, or to write into
    bool write_into = false;
    bool keep_mode = false;
    mode_t mode = 0;
};

// Throws TargetError naming `name` when it is refused, or exists and `force` is false.
OutputTarget resolve_output(const std::string& name, bool force);

// A new empty file beside `target.path` under a temporary name, locked while this run lives,
// with the mode the target keeps, and removed should the program be stopped by a signal. What
// killed runs left in that folder goes first: their temporary files are no longer locked.
// Throws TargetError when it cannot be made.
std::unique_ptr<paradox::PendingFile> make_temp_beside(const OutputTarget& target);

// Ends the signal handlers' care for the temporary file (it was removed or put in place).
void forget_temp();

// Puts the finished temporary file in place under `target`, flushed to disk, then flushes the
// folder. With `replace` false the name must still be free: a file that appeared there while
// the export ran is never replaced (TargetError). A temporary file that cannot be put in place
// is removed. Throws TargetError.
void put_in_place(std::unique_ptr<paradox::PendingFile> temp, const std::string& target, bool replace);

// An existing target held for the run, so that two exports that change one file take turns
// instead of each replacing the other's work: an exclusive flock on the file the name leads to,
// taken again should the name have been given another file while waiting.
class TargetLock {
public:
    // Throws TargetError naming `path` when it cannot be opened.
    explicit TargetLock(const std::string& path);
    ~TargetLock();
    TargetLock(const TargetLock&) = delete;
    TargetLock& operator=(const TargetLock&) = delete;
    int fd() const { return fd_; }

private:
    int fd_ = -1;
};

// Makes a write past a file-size limit fail with EFBIG, reported with the file's name, instead
// of ending the program by SIGXFSZ.
void report_file_size_limit();

}  // namespace exporter
