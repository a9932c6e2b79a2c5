// Internal: the bytes of a file the readers walk block by block, from an open file (pread) or
// from a copy held in memory.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

namespace paradox::detail {

class SourceFile {
 public:
  // Opens `file` for reading. Throws Error naming it: NotFound, Io (also when it is no regular
  // file; a named pipe is refused, never waited on).
  explicit SourceFile(const std::filesystem::path& file);
  // A whole file held in memory; `bytes` must outlive this object. `name` names it in errors.
  SourceFile(std::span<const std::uint8_t> bytes, std::string name);
  ~SourceFile();
  SourceFile(const SourceFile&) = delete;
  SourceFile& operator=(const SourceFile&) = delete;

  const std::string& name() const noexcept { return name_; }
  // The size when it was opened.
  std::uint64_t size() const noexcept { return size_; }

  // Reads into.size() bytes from `at`; the caller keeps them inside size(). Throws Error naming
  // the file: Io "<what> cannot be read: …", Truncated "the file ends inside <what>" when the
  // file has become shorter since.
  void read(std::uint64_t at, std::span<std::uint8_t> into, const std::string& what) const;

 private:
  std::string name_;
  int fd_ = -1;
  std::span<const std::uint8_t> memory_;
  std::uint64_t size_ = 0;
};

}  // namespace paradox::detail
