#include "paradox/blob_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

#include "paradox/bytes.h"

namespace paradox {

namespace fs = std::filesystem;

namespace {

// A blob file is made of units of 4 KiB; every block starts on one.
constexpr std::uint64_t kUnit = 4096;
constexpr int kSlots = 64;

bool is_mb(const std::string& ext) {
  return ext.size() == 3 && ext[0] == '.' && (ext[1] == 'm' || ext[1] == 'M') && (ext[2] == 'b' || ext[2] == 'B');
}

std::string at_text(std::uint64_t offset) { return "offset " + std::to_string(offset); }

}  // namespace

fs::path find_blob_file(const fs::path& db_file) {
  const fs::path dir = db_file.has_parent_path() ? db_file.parent_path() : fs::path(".");
  const std::string stem = db_file.stem().string();
  fs::path exact = dir / (stem + ".MB");
  std::error_code ec;
  std::vector<fs::path> found;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path& p = it->path();
    const std::string s = p.stem().string();
    if (!is_mb(p.extension().string()) || s.size() != stem.size()) continue;
    if (std::equal(s.begin(), s.end(), stem.begin(),
                   [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b)); }))
      found.push_back(p);
  }
  if (found.empty()) return {};
  std::sort(found.begin(), found.end());
  for (const fs::path& p : found)
    if (p.stem().string() == stem) return p;
  return found.front();
}

BlobFile::BlobFile(const fs::path& mb, const TableHeader& table)
    : name_(mb.string()), encrypted_(table.encrypted) {
  fd_ = ::open(mb.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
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
  size_ = static_cast<std::uint64_t>(st.st_size);
}

BlobFile::BlobFile(std::span<const std::uint8_t> bytes, const std::string& name, const TableHeader& table)
    : name_(name), memory_(bytes), size_(bytes.size()), encrypted_(table.encrypted) {}

BlobFile::~BlobFile() {
  if (fd_ >= 0) ::close(fd_);
}

void BlobFile::fail_at(ErrorKind kind, const std::string& detail) const { throw Error(kind, name_, detail); }

void BlobFile::read_bytes(std::uint64_t at, std::span<std::uint8_t> into, const std::string& what) {
  if (at > size_ || into.size() > size_ - at) {
    fail_at(ErrorKind::Truncated, "the file of " + std::to_string(size_) + " bytes ends inside " + what);
  }
  if (fd_ < 0) {
    std::memcpy(into.data(), memory_.data() + at, into.size());
    return;
  }
  std::size_t done = 0;
  while (done < into.size()) {
    const ssize_t got = ::pread(fd_, into.data() + done, into.size() - done, static_cast<off_t>(at + done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) fail_at(ErrorKind::Io, what + " cannot be read: " + std::strerror(errno));
    if (got == 0) fail_at(ErrorKind::Truncated, "the file ends inside " + what);
    done += static_cast<std::size_t>(got);
  }
}

std::string BlobFile::read(const BlobReference& ref) {
  const unsigned slot = ref.offset & 0xFF;
  const std::uint64_t start = ref.offset & 0xFFFFFF00u;
  const std::string where = "the blob at " + at_text(ref.offset) + " (" + std::to_string(ref.length) + " bytes)";
  if (start == 0 || start % kUnit != 0) {
    fail_at(ErrorKind::Corrupt, where + " does not point at a blob block");
  }
  if (start + kUnit > size_) {
    fail_at(ErrorKind::Corrupt, where + " points beyond the end of the file of " + std::to_string(size_) + " bytes");
  }
  if (encrypted_) {
    // How the blob files of encrypted tables are scrambled is not known here.
    fail_at(ErrorKind::Unsupported, where + " lies in the blob file of an encrypted table, which this reader cannot unscramble");
  }
  block_.resize(kUnit);
  read_bytes(start, block_, where);
  const int type = block_[0];
  const std::uint64_t units = static_cast<std::uint64_t>(block_[1] | (block_[2] << 8));
  if (slot == 0xFF) {
    if (type != 2) {
      fail_at(ErrorKind::Corrupt, where + " points at a block of type " + std::to_string(type) + ", not at a blob block");
    }
    const std::uint32_t stored = static_cast<std::uint32_t>(block_[3] | (block_[4] << 8) | (block_[5] << 16)) |
                                 (static_cast<std::uint32_t>(block_[6]) << 24);
    if (stored != ref.length) {
      fail_at(ErrorKind::Corrupt, where + " points at a block that holds " + std::to_string(stored) + " bytes");
    }
    if (units == 0 || 9 + static_cast<std::uint64_t>(ref.length) > units * kUnit) {
      fail_at(ErrorKind::Corrupt, where + " does not fit its block of " + std::to_string(units) + " units");
    }
    if (start + units * kUnit > size_) {
      fail_at(ErrorKind::Truncated, "the file of " + std::to_string(size_) + " bytes ends inside " + where);
    }
    if (units > 1) {
      block_.resize(static_cast<std::size_t>(units * kUnit));
      read_bytes(start + kUnit, std::span<std::uint8_t>(block_).subspan(kUnit), where);
    }
    return std::string(reinterpret_cast<const char*>(block_.data()) + 9, ref.length);
  }
  if (type != 3) {
    fail_at(ErrorKind::Corrupt, where + " points at a block of type " + std::to_string(type) + ", not at a sub-allocated block");
  }
  if (slot >= kSlots) fail_at(ErrorKind::Corrupt, where + " names slot " + std::to_string(slot) + " of " + std::to_string(kSlots));
  const std::size_t s = 12 + 5 * static_cast<std::size_t>(slot);
  const std::uint64_t data = static_cast<std::uint64_t>(block_[s]) * 16;
  const std::uint64_t chunks = block_[s + 1];
  if (data == 0 || chunks == 0) fail_at(ErrorKind::Corrupt, where + " names an empty slot");
  if (ref.length > chunks * 16 || ref.length + 16 <= chunks * 16 || data + ref.length > kUnit) {
    fail_at(ErrorKind::Corrupt, where + " does not match its slot (" + std::to_string(chunks) + " chunks of 16 bytes at " +
                                    std::to_string(data) + ")");
  }
  return std::string(reinterpret_cast<const char*>(block_.data()) + data, ref.length);
}

}  // namespace paradox
