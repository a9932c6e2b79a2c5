#pragma once
// Keeping a posting writer out while a table's record is read.
//
// A post takes an exclusive lock (flock) on the table's data file while it
// writes; a reader that holds SharedPostLock meanwhile sees the record either
// wholly before or wholly after the post. Locks are advisory: only our own
// writers respect them.
#include <sys/types.h>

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

// An edit's claim on one record, between programs and between tables open in
// one program: an open-file-description lock (fcntl F_OFD_SETLK, a write
// lock) on the record's bytes in the data file. It is held until the object
// is destroyed, and the system frees it when its holder dies, so a program
// that was killed never leaves a record locked. It does not stand in the way
// of readers or of a post's own lock.
class RecordLock {
public:
    // Takes the lock on `length` bytes at `offset` of db_file without
    // waiting. Throws Exception naming the file when another edit holds it
    // ("being edited elsewhere"). A file this process may not open for
    // writing gives an object that holds nothing (held() false): the post
    // that would follow refuses the file anyway.
    RecordLock(const std::filesystem::path& db_file, off_t offset, off_t length);
    ~RecordLock();
    RecordLock(const RecordLock&) = delete;
    RecordLock& operator=(const RecordLock&) = delete;

    bool held() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

}  // namespace bde
