#pragma once
// The output folder of a run that writes many listings, made durable once for the whole run.
//
// Each listing is written under a temporary name in the folder (stage). At the end of the
// run, commit flushes the file system once, gives every listing its name, and flushes the
// folder: a listing appears whole or not at all, and once commit returns everything it named
// is on disk. A run that is interrupted leaves only whole listings and its own temporary
// files (".pdx-listing-PID-N.tmp"); the next run in that folder removes those whose program
// has ended.
//
// A folder that does not exist yet is made whole instead: the listings are written under
// their own names into a temporary folder beside it (".NAME.pdx-listing-PID.tmp"), which takes
// the folder's name once everything in it is on disk. That spares a rename for every listing;
// an interrupted run leaves no folder, or the whole one, and its temporary folder, which the
// next run for that folder removes once its program has ended.
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "paradox/table_files.h"

namespace cli {

class ListingFolder {
public:
    // Opens the folder, or starts making it when it does not exist (with the folders above
    // it), and removes the temporary files of runs that have ended. Throws CommandError
    // naming the folder when it cannot be made or opened. `listed` is the run's listing of a
    // folder (the tables'); when the output folder is that one and the listing holds every name
    // (not the table files alone), it is not listed again.
    explicit ListingFolder(const std::string& dir, const paradox::FolderSnapshot* listed = nullptr);
    // Removes the temporary files (or folder) of this run that were never committed.
    ~ListingFolder();
    ListingFolder(const ListingFolder&) = delete;
    ListingFolder& operator=(const ListingFolder&) = delete;

    // Writes text under a new temporary name in the folder and returns that name. `name` is
    // the listing's file name in the folder, `shown` the path that messages give for it.
    // Throws CommandError naming `shown` when the folder held that name when it was opened and
    // overwrite is false, or when `taken` (another listing of this run has that name), or
    // when the file cannot be written. `first` says that no listing before this one in the
    // run's order has that name. Safe from several threads.
    std::string stage(const std::string& name, const std::string& shown, const std::string& text, bool overwrite, bool taken,
                      bool first);

    struct Staged {
        std::string temp;   // as stage returned it
        std::string name;   // the listing's file name in the folder
        std::string shown;  // and its path in messages
    };
    // Flushes, then renames each temporary file to its listing's name in the order given (with
    // overwrite false, a name made meanwhile is refused and left alone), then flushes the
    // folder; a folder being made takes its name then, or, when another program made it
    // meanwhile, its listings move into that one by the same rules. Returns one message for
    // each listing that could not be given its name, and one when a folder could not be
    // flushed or given its name.
    std::vector<std::string> commit(const std::vector<Staged>& staged, bool overwrite);

private:
    void open_existing(const paradox::FolderSnapshot* listed);
    void start_new(const std::string& parent, const std::string& leaf);
    std::vector<std::string> give_names(int from, int to, const std::vector<Staged>& staged, bool overwrite);
    std::vector<std::string> commit_new(const std::vector<Staged>& staged, bool overwrite);

    std::string dir_;
    int fd_ = -1;         // the folder written into: the output folder, or the one being made
    int parent_fd_ = -1;  // when making the folder: the folder it goes into
    std::string building_;  // and the temporary folder's name there
    std::string leaf_;      // and the output folder's own name
    bool built_ = false;    // the temporary folder has been given its name or moved
    std::mutex mutex_;
    unsigned long next_ = 0;
    std::vector<std::string> pending_;  // staged and not yet committed (in a folder being made: every file)
    std::unordered_set<std::string> existing_;  // the folder's names when it was opened
};

}  // namespace cli
