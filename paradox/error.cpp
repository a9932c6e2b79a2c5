/*
 * Names the error kinds and builds Error, whose message leaves out the file prefix when no file is
 * given.
 */
#include "paradox/error.h"

#include <utility>

namespace paradox {

const char* to_string(ErrorKind kind) noexcept {
  switch (kind) {
    case ErrorKind::NotFound: return "not found";
    case ErrorKind::NotParadox: return "not a Paradox file";
    case ErrorKind::Truncated: return "truncated";
    case ErrorKind::Corrupt: return "corrupt";
    case ErrorKind::Unsupported: return "unsupported";
    case ErrorKind::Io: return "input/output error";
    case ErrorKind::Refused: return "refused";
  }
  return "error";
}

// The base class is initialised first, so the message is composed before file and detail are moved
// from.
Error::Error(ErrorKind kind, std::string file, std::string detail)
    : std::runtime_error(file.empty() ? detail : file + ": " + detail),
      kind_(kind),
      file_(std::move(file)),
      detail_(std::move(detail)) {}

}  // namespace paradox
