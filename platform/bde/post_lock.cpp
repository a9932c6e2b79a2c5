/*
 * Both locks live on a file descriptor that the object owns, so closing it in the destructor gives
 * the lock up; fd_ stays -1 when nothing is held.
 */
#include "platform/bde/post_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/rtl/exception.h"

namespace bde {

SharedPostLock::SharedPostLock(const std::filesystem::path& db_file) {
    fd_ = ::open(db_file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) return;
    // Waits for an exclusive holder to finish; a signal only restarts the wait.
    while (::flock(fd_, LOCK_SH) != 0) {
        if (errno == EINTR) continue;
        ::close(fd_);
        fd_ = -1;
        return;
    }
}

SharedPostLock::~SharedPostLock() {
    if (fd_ >= 0) ::close(fd_);
}

RecordLock::RecordLock(const std::filesystem::path& db_file, off_t offset, off_t length) {
    const int fd = ::open(db_file.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        if (errno == EACCES || errno == EPERM || errno == EROFS) return;
        throw Exception(db_file.string() + ": cannot open the table to edit its record: " + std::strerror(errno));
    }
    // Zeroed because an open-file-description lock requires l_pid to be 0.
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = offset;
    lock.l_len = length;
    while (::fcntl(fd, F_OFD_SETLK, &lock) != 0) {
        if (errno == EINTR) continue;
        // Saved first, as close may change errno.
        const int err = errno;
        ::close(fd);
        if (err == EAGAIN || err == EACCES)
            throw Exception(db_file.string() +
                            ": the record is being edited elsewhere (in another program or window); it can be edited "
                            "here once that edit is saved or cancelled");
        throw Exception(db_file.string() + ": cannot lock the record for editing: " + std::strerror(err));
    }
    // Set only once the lock is held; a throwing constructor runs no destructor, hence the close
    // by hand above.
    fd_ = fd;
}

RecordLock::~RecordLock() {
    if (fd_ >= 0) ::close(fd_);
}

}  // namespace bde
