// Internal: bounds-checked little-endian reading of file bytes, and error helpers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "paradox/error.h"

namespace paradox::detail {

[[noreturn]] inline void fail(ErrorKind kind, const std::string& file, std::string detail) {
  throw Error(kind, file, std::move(detail));
}

// True when every byte is 0 (a blank field).
inline bool all_zero(std::span<const std::uint8_t> b) {
  for (auto v : b)
    if (v != 0) return false;
  return true;
}

// The bytes before the first NUL.
inline std::string cut_at_nul(std::span<const std::uint8_t> b) {
  std::size_t n = 0;
  while (n < b.size() && b[n] != 0) ++n;
  return std::string(reinterpret_cast<const char*>(b.data()), n);
}

// "0x1f" style hexadecimal of a small number.
std::string hex(unsigned value);

// A view of a file's bytes that refuses every read outside them. A failed read raises
// Truncated naming `what` (the structure that runs past the end).
class ByteReader {
 public:
  ByteReader(std::span<const std::uint8_t> bytes, const std::string& file)
      : bytes_(bytes), file_(file) {}

  std::size_t size() const noexcept { return bytes_.size(); }
  const std::string& file() const noexcept { return file_; }
  std::span<const std::uint8_t> span() const noexcept { return bytes_; }

  // A reader over the first `n` bytes only (n is capped at size()).
  ByteReader first(std::size_t n) const { return ByteReader(bytes_.first(n < size() ? n : size()), file_); }

  bool has(std::size_t offset, std::size_t count) const noexcept {
    return offset <= bytes_.size() && count <= bytes_.size() - offset;
  }
  void need(std::size_t offset, std::size_t count, const char* what) const;

  std::uint8_t u8(std::size_t offset, const char* what) const {
    need(offset, 1, what);
    return bytes_[offset];
  }
  std::uint16_t u16(std::size_t offset, const char* what) const {
    need(offset, 2, what);
    return static_cast<std::uint16_t>(bytes_[offset] | (bytes_[offset + 1] << 8));
  }
  std::int16_t i16(std::size_t offset, const char* what) const {
    return static_cast<std::int16_t>(u16(offset, what));
  }
  std::uint32_t u32(std::size_t offset, const char* what) const {
    need(offset, 4, what);
    return static_cast<std::uint32_t>(bytes_[offset]) | (static_cast<std::uint32_t>(bytes_[offset + 1]) << 8) |
           (static_cast<std::uint32_t>(bytes_[offset + 2]) << 16) |
           (static_cast<std::uint32_t>(bytes_[offset + 3]) << 24);
  }

  // The NUL-terminated string starting at `offset`; the NUL must lie before `limit` (capped at
  // size()). Sets `next` to the offset after the NUL. Raises Corrupt when there is no NUL before
  // the limit, naming `what`.
  std::string cstring(std::size_t offset, std::size_t limit, const char* what, std::size_t& next) const;

 private:
  std::span<const std::uint8_t> bytes_;
  std::string file_;
};

}  // namespace paradox::detail
