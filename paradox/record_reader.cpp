#include "paradox/record_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "paradox/error.h"
#include "paradox/record.h"

namespace paradox {

RecordReader::RecordReader(const std::filesystem::path& db_file, const TableHeader& header)
    : header_(header), name_(db_file.string()) {
  fd_ = ::open(db_file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd_ < 0) {
    const int err = errno;
    throw Error(err == ENOENT ? ErrorKind::NotFound : ErrorKind::Io, name_,
                std::string("the file cannot be opened: ") + std::strerror(err));
  }
  struct stat st {};
  if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd_);
    fd_ = -1;
    throw Error(ErrorKind::Io, name_, "the file is no regular file");
  }
  file_size_ = static_cast<std::uint64_t>(st.st_size);
}

RecordReader::RecordReader(std::span<const std::uint8_t> bytes, const std::string& name, const TableHeader& header)
    : header_(header), name_(name), memory_(bytes), file_size_(bytes.size()) {}

RecordReader::~RecordReader() {
  if (fd_ >= 0) ::close(fd_);
}

void RecordReader::fail_at(ErrorKind kind, const std::string& detail) const {
  throw Error(kind, name_, detail);
}

void RecordReader::load(int n) {
  const std::string where = "data block " + std::to_string(n);
  const std::uint64_t size = static_cast<std::uint64_t>(header_.block_size);
  if (header_.block_size <= 6 || header_.record_size <= 0) {
    fail_at(ErrorKind::Corrupt, "the header gives blocks of " + std::to_string(header_.block_size) + " bytes");
  }
  if (visited_.empty()) {
    const std::uint64_t data = file_size_ > static_cast<std::uint64_t>(header_.header_size)
                                   ? file_size_ - static_cast<std::uint64_t>(header_.header_size)
                                   : 0;
    // Every block that starts inside the file; a block number beyond them is refused below.
    visited_.assign(static_cast<std::size_t>((data + size - 1) / size) + 1, false);
  }
  if (n < 1 || static_cast<std::size_t>(n) >= visited_.size()) {
    fail_at(ErrorKind::Corrupt,
            "the block chain leads to block " + std::to_string(n) + ", but the file holds " +
                std::to_string(visited_.size() - 1) + " blocks" + (block_ ? " (from block " + std::to_string(block_) + ")" : ""));
  }
  if (visited_[static_cast<std::size_t>(n)]) {
    fail_at(ErrorKind::Corrupt, "the block chain loops: block " + std::to_string(block_) +
                                                      " leads back to block " + std::to_string(n));
  }
  visited_[static_cast<std::size_t>(n)] = true;
  const std::uint64_t at = block_file_offset(header_, n);
  // A file may end inside its last block after the records that block holds; the missing
  // bytes are read as zeros and checked against the block's record count below.
  const std::uint64_t present = at + size <= file_size_ ? size : file_size_ > at ? file_size_ - at : 0;
  if (present < 6) {
    fail_at(ErrorKind::Truncated, "the file of " + std::to_string(file_size_) + " bytes ends before " + where);
  }
  buffer_.assign(static_cast<std::size_t>(size), 0);
  if (fd_ >= 0) {
    std::size_t done = 0;
    while (done < present) {
      const ssize_t got = ::pread(fd_, buffer_.data() + done, static_cast<std::size_t>(present) - done, static_cast<off_t>(at + done));
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) fail_at(ErrorKind::Io, where + " cannot be read: " + std::strerror(errno));
      if (got == 0) fail_at(ErrorKind::Truncated, "the file ends inside " + where);
      done += static_cast<std::size_t>(got);
    }
  } else {
    std::memcpy(buffer_.data(), memory_.data() + at, static_cast<std::size_t>(present));
  }
  if (header_.encrypted) decrypt_block(buffer_, header_.encryption_key, static_cast<std::uint32_t>(n));
  block_ = n;
  next_block_ = buffer_[0] | (buffer_[1] << 8);
  const int last = static_cast<std::int16_t>(buffer_[4] | (buffer_[5] << 8));
  if (last < 0) {
    records_in_block_ = 0;
  } else if (last > header_.block_size - 6 - header_.record_size || last % header_.record_size != 0) {
    fail_at(ErrorKind::Corrupt, where + " gives the impossible last-record offset " + std::to_string(last) +
                                                      " for records of " + std::to_string(header_.record_size) + " bytes");
  } else {
    records_in_block_ = last / header_.record_size + 1;
    if (6 + static_cast<std::uint64_t>(last) + static_cast<std::uint64_t>(header_.record_size) > present) {
      fail_at(ErrorKind::Truncated, "the file of " + std::to_string(file_size_) + " bytes ends inside the records of " + where);
    }
  }
  index_ = 0;
}

bool RecordReader::next(std::span<const std::uint8_t>& record) {
  if (!started_) {
    started_ = true;
    if (header_.first_block < 1) return false;
    load(header_.first_block);
  }
  while (index_ >= records_in_block_) {
    if (next_block_ == 0) return false;
    load(next_block_);
  }
  const std::size_t at = 6 + static_cast<std::size_t>(index_) * static_cast<std::size_t>(header_.record_size);
  record = std::span<const std::uint8_t>(buffer_).subspan(at, static_cast<std::size_t>(header_.record_size));
  ++index_;
  ++read_;
  return true;
}

}  // namespace paradox
