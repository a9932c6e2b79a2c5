// Every record of a table in table order: a walk over the chain of data blocks that holds
// one block in memory at a time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "paradox/error.h"
#include "paradox/header.h"
#include "paradox/source_file.h"

namespace paradox {

class RecordReader {
 public:
  // Reads the data file `db_file` (open while the reader lives; it is not copied) whose header is
  // `header`. Throws Error naming the file when it cannot be opened or is no regular file.
  RecordReader(const std::filesystem::path& db_file, const TableHeader& header);
  // The same over a whole data file held in memory; `bytes` must outlive the reader.
  // `name` names it in errors.
  RecordReader(std::span<const std::uint8_t> bytes, const std::string& name, const TableHeader& header);

  // The next record in table order (record_size bytes, decrypted), valid until the next call;
  // false after the last. Follows the chain from the header's first block through each block's
  // `next` number. Blocks whose last-record offset says they are empty hold no record.
  // Throws Error naming the file and the block: Corrupt when the chain comes back to a block
  // it has already passed (a loop), when a block number lies beyond the file's blocks, or a
  // block's last-record offset is impossible; Truncated when a block runs past the end of the
  // file; Io when reading fails.
  bool next(std::span<const std::uint8_t>& record);

  // Where the record `next` gave last lies: its block number (1-based) and its place in that
  // block (1-based).
  int block() const noexcept { return block_; }
  int record_in_block() const noexcept { return index_; }
  // Records given so far.
  std::uint64_t records_read() const noexcept { return read_; }

 private:
  void load(int block_number);
  [[noreturn]] void fail_at(ErrorKind kind, const std::string& detail) const;

  TableHeader header_;
  detail::SourceFile file_;
  std::vector<std::uint8_t> buffer_;
  std::vector<bool> visited_;
  int block_ = 0;       // the block in buffer_, 0 before the first
  int next_block_ = 0;  // the block after it, 0 at the end
  int records_in_block_ = 0;
  int index_ = 0;
  std::uint64_t read_ = 0;
  bool started_ = false;
};

}  // namespace paradox
