#include "paradox/bytes.h"

#include <cstdio>

namespace paradox::detail {

std::string hex(unsigned value) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%02x", value);
  return buf;
}

void ByteReader::need(std::size_t offset, std::size_t count, const char* what) const {
  if (!has(offset, count)) {
    fail(ErrorKind::Truncated, file_,
         std::string(what) + " runs past the end of the data (needs " + std::to_string(offset + count) +
             " bytes, there are " + std::to_string(bytes_.size()) + ")");
  }
}

std::string ByteReader::cstring(std::size_t offset, std::size_t limit, const char* what, std::size_t& next) const {
  if (limit > bytes_.size()) limit = bytes_.size();
  for (std::size_t i = offset; i < limit; ++i) {
    if (bytes_[i] == 0) {
      next = i + 1;
      return std::string(reinterpret_cast<const char*>(bytes_.data()) + offset, i - offset);
    }
  }
  fail(ErrorKind::Corrupt, file_,
       std::string(what) + " at offset " + std::to_string(offset) + " is not terminated inside the header (which ends at " +
           std::to_string(limit) + ")");
}

}  // namespace paradox::detail
