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

// Flushes the temporary file to disk and renames it over the target, then flushes the folder.
// A temporary file that cannot be put in place is removed. Throws TargetError.
void put_in_place(std::unique_ptr<paradox::PendingFile> temp, const std::string& target);

}  // namespace exporter
