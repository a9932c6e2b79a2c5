/*
 * Walks a table's chain of data blocks and hands out one record at a time. next() serves records
 * from the buffer and calls load() when they run out; load() checks the block number, reads and
 * decrypts the block, then sets the successor, record count and index that next() works from. The
 * buffer is reused, so loading a block invalidates the records of the one before.
 */
#include "paradox/record_reader.h"

#include <algorithm>

#include "paradox/error.h"
#include "paradox/record.h"

namespace paradox {

RecordReader::RecordReader(const std::filesystem::path& db_file, const TableHeader& header)
    : header_(header), file_(db_file) {}

RecordReader::RecordReader(std::span<const std::uint8_t> bytes, const std::string& name, const TableHeader& header)
    : header_(header), file_(bytes, name) {}

void RecordReader::fail_at(ErrorKind kind, const std::string& detail) const {
  throw Error(kind, file_.name(), detail);
}

void RecordReader::load(int n) {
  const std::string where = "data block " + std::to_string(n);
  const std::uint64_t size = static_cast<std::uint64_t>(header_.block_size);
  if (header_.block_size <= 6 || header_.record_size <= 0) {
    fail_at(ErrorKind::Corrupt, "the header gives blocks of " + std::to_string(header_.block_size) + " bytes");
  }
  // Sized at the first load, with slot 0 unused. A 10000-byte file with a 2048-byte header and
  // 4096-byte blocks has 7952 data bytes, rounded up to 2 blocks, hence 3 slots.
  if (visited_.empty()) {
    const std::uint64_t data = file_.size() > static_cast<std::uint64_t>(header_.header_size)
                                   ? file_.size() - static_cast<std::uint64_t>(header_.header_size)
                                   : 0;
    // Every block that starts inside the file; a block number beyond them is refused below.
    visited_.assign(static_cast<std::size_t>((data + size - 1) / size) + 1, false);
  }
  if (n < 1 || static_cast<std::size_t>(n) >= visited_.size()) {
    fail_at(ErrorKind::Corrupt,
            "the block chain leads to block " + std::to_string(n) + ", but the file holds " +
                std::to_string(visited_.size() - 1) + " blocks" + (block_ ? " (from block " + std::to_string(block_) + ")" : ""));
  }
  // No block is loaded twice, so a damaged chain cannot keep the walk going forever.
  if (visited_[static_cast<std::size_t>(n)]) {
    fail_at(ErrorKind::Corrupt, "the block chain loops: block " + std::to_string(block_) +
                                                      " leads back to block " + std::to_string(n));
  }
  visited_[static_cast<std::size_t>(n)] = true;
  const std::uint64_t at = block_file_offset(header_, n);
  // A file may end inside its last block after the records that block holds; the missing
  // bytes are read as zeros and checked against the block's record count below.
  const std::uint64_t present = at + size <= file_.size() ? size : file_.size() > at ? file_.size() - at : 0;
  if (present < 6) {
    fail_at(ErrorKind::Truncated, "the file of " + std::to_string(file_.size()) + " bytes ends before " + where);
  }
  // Only the bytes past the file's end are cleared: the rest is read over.
  buffer_.resize(static_cast<std::size_t>(size));
  std::fill(buffer_.begin() + static_cast<std::ptrdiff_t>(present), buffer_.end(), std::uint8_t{0});
  file_.read(at, std::span<std::uint8_t>(buffer_).first(static_cast<std::size_t>(present)), where);
  // This must precede the two reads below, since the successor number and the last-record offset
  // are scrambled too.
  if (header_.encrypted) decrypt_block(buffer_, header_.encryption_key, static_cast<std::uint32_t>(n));
  block_ = n;
  next_block_ = buffer_[0] | (buffer_[1] << 8);
  records_in_block_ = records_in_block(buffer_, header_, n, file_.name());
  if (6 + static_cast<std::uint64_t>(records_in_block_) * static_cast<std::uint64_t>(header_.record_size) > present) {
    fail_at(ErrorKind::Truncated, "the file of " + std::to_string(file_.size()) + " bytes ends inside the records of " + where);
  }
  index_ = 0;
}

bool RecordReader::next(std::span<const std::uint8_t>& record) {
  if (!started_) {
    started_ = true;
    if (header_.first_block < 1) return false;
    load(header_.first_block);
  }
  // A loop, because several empty blocks may follow one another. At the end of the chain nothing
  // changes, so further calls return false again.
  while (index_ >= records_in_block_) {
    if (next_block_ == 0) return false;
    load(next_block_);
  }
  const std::size_t at = 6 + static_cast<std::size_t>(index_) * static_cast<std::size_t>(header_.record_size);
  record = std::span<const std::uint8_t>(buffer_).subspan(at, static_cast<std::size_t>(header_.record_size));
  // Advanced after the offset is taken, so the index is both the next record's 0-based place and
  // the 1-based place of the one just given.
  ++index_;
  ++read_;
  return true;
}

}  // namespace paradox
