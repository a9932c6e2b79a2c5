#include "platform/bde/post_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

namespace bde {

SharedPostLock::SharedPostLock(const std::filesystem::path& db_file) {
    fd_ = ::open(db_file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) return;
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

}  // namespace bde
