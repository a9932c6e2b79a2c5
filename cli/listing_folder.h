#pragma once
// The output folder of a run that writes many listings, made durable once for the whole run.
//
// Each listing is written under a temporary name in the folder (stage). At the end of the
// run, commit flushes the file system once, gives every listing its name, and flushes the
// folder: a listing appears whole or not at all, and once commit returns everything it named
// is on disk. A run that is interrupted leaves only whole listings and its own temporary
// files (".pdx-listing-PID-N.tmp"); the next run in that folder removes those whose program
// has ended.
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

namespace cli {

class ListingFolder {
public:
    // Opens the folder and removes the temporary files of runs that have ended. Throws
    // CommandError naming the folder when it cannot be opened.
    explicit ListingFolder(const std::string& dir);
    // Removes the temporary files of this run that were never committed.
    ~ListingFolder();
    ListingFolder(const ListingFolder&) = delete;
    ListingFolder& operator=(const ListingFolder&) = delete;

    // Writes text under a new temporary name in the folder and returns that name. `name` is
    // the listing's file name in the folder, `shown` the path that messages give for it.
    // Throws CommandError naming `shown` when the folder held that name when it was opened and
    // overwrite is false, or when `taken` (another listing of this run has that name), or
    // when the file cannot be written. Safe from several threads.
    std::string stage(const std::string& name, const std::string& shown, const std::string& text, bool overwrite, bool taken);

    struct Staged {
        std::string temp;   // as stage returned it
        std::string name;   // the listing's file name in the folder
        std::string shown;  // and its path in messages
    };
    // Flushes, then renames each temporary file to its listing's name in the order given (with
    // overwrite false, a name made meanwhile is refused and left alone), then flushes the
    // folder. Returns one message for each listing that could not be given its name, and one
    // when the folder could not be flushed.
    std::vector<std::string> commit(const std::vector<Staged>& staged, bool overwrite);

private:
    std::string dir_;
    int fd_ = -1;
    std::mutex mutex_;
    unsigned long next_ = 0;
    std::vector<std::string> pending_;  // staged and not yet committed
    std::unordered_set<std::string> existing_;  // the folder's names when it was opened
};

}  // namespace cli
