// Errors raised by the Paradox file readers.
//
// Every malformed, truncated or foreign input ends in one paradox::Error; the readers never
// crash, hang, allocate without a bound or read outside the bytes they were given. The library
// never prints: the caller decides how to show an error.
#pragma once

#include <stdexcept>
#include <string>

namespace paradox {

// The small closed set of reasons a file can be refused.
enum class ErrorKind {
  NotFound,     // the file or table does not exist
  NotParadox,   // the bytes are no Paradox file of the expected kind (SQLite, dBase, empty, ...)
  Truncated,    // a Paradox file that ends before a structure it declares
  Corrupt,      // a Paradox file whose header contradicts itself or its table
  Unsupported,  // a well-formed file of a version or field type this reader does not know
  Io,           // the operating system failed to open or read a file
  Refused,      // a request that the table's state forbids (used by writers)
};

// The kind's name as a short English word, e.g. "not a Paradox file".
const char* to_string(ErrorKind kind) noexcept;

// One refusal: which file, why. what() is "<file>: <detail>".
class Error : public std::runtime_error {
 public:
  Error(ErrorKind kind, std::string file, std::string detail);

  ErrorKind kind() const noexcept { return kind_; }
  // The path or name of the file as the caller gave it.
  const std::string& file() const noexcept { return file_; }
  // The reason, in a plain sentence without the file name.
  const std::string& detail() const noexcept { return detail_; }

 private:
  ErrorKind kind_;
  std::string file_;
  std::string detail_;
};

}  // namespace paradox
