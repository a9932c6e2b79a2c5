#pragma once
// Keeping a posting writer out while a table's record is read.
//
// A post takes an exclusive lock (flock) on the table's data file while it
// writes; a reader that holds SharedPostLock meanwhile sees the record either
// wholly before or wholly after the post. Locks are advisory: only our own
// writers respect them.
#include <filesystem>

namespace bde {

class SharedPostLock {
public:
    // Opens the data file for reading and waits for a shared lock on it. A
    // file that cannot be opened or locked is read without the lock; the read
    // that follows reports the problem.
    explicit SharedPostLock(const std::filesystem::path& db_file);
    ~SharedPostLock();
    SharedPostLock(const SharedPostLock&) = delete;
    SharedPostLock& operator=(const SharedPostLock&) = delete;

    bool held() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

}  // namespace bde
