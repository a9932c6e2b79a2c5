// The benchmark programs' one way of writing a file's bytes whole.
#pragma once

#include <unistd.h>

#include <string>

// Writes all of bytes to fd; false when a write fails.
inline bool write_all(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}
