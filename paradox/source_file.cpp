/*
 * Gives positioned reads over either an open descriptor or bytes in memory. A descriptor of -1
 * selects memory, both in read() and in the destructor.
 */
#include "paradox/source_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "paradox/error.h"

namespace paradox::detail {

SourceFile::SourceFile(const std::filesystem::path& file) : name_(file.string()) {
  fd_ = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd_ < 0) {
    // Saved at once, because building the message may change errno.
    const int err = errno;
    throw Error(err == ENOENT ? ErrorKind::NotFound : ErrorKind::Io, name_,
                std::string("the file cannot be opened: ") + std::strerror(err));
  }
  struct stat st {};
  if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd_);
    // The destructor does not run when a constructor throws, so the descriptor has to be closed
    // here by hand.
    fd_ = -1;
    throw Error(ErrorKind::Io, name_, "the file is no regular file");
  }
  size_ = static_cast<std::uint64_t>(st.st_size);
}

SourceFile::SourceFile(std::span<const std::uint8_t> bytes, std::string name)
    : name_(std::move(name)), memory_(bytes), size_(bytes.size()) {}

SourceFile::~SourceFile() {
  if (fd_ >= 0) ::close(fd_);
}

void SourceFile::read(std::uint64_t at, std::span<std::uint8_t> into, const std::string& what) const {
  if (into.empty()) return;
  if (fd_ < 0) {
    std::memcpy(into.data(), memory_.data() + at, into.size());
    return;
  }
  std::size_t done = 0;
  while (done < into.size()) {
    // pread may deliver fewer bytes than asked, so the loop continues behind those received; an
    // interrupted call is repeated, and 0 means the file has ended.
    const ssize_t got = ::pread(fd_, into.data() + done, into.size() - done, static_cast<off_t>(at + done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throw Error(ErrorKind::Io, name_, what + " cannot be read: " + std::strerror(errno));
    if (got == 0) throw Error(ErrorKind::Truncated, name_, "the file ends inside " + what);
    done += static_cast<std::size_t>(got);
  }
}

}  // namespace paradox::detail
