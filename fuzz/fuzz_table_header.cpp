// Fuzzes the .DB header parser alone: the fixed header, the extension, the field list and
// the names. Every input ends in a header that holds together or in paradox::Error.
#include <cstdint>
#include <span>

#include "fuzz/fuzz_support.h"
#include "paradox/error.h"
#include "paradox/header.h"

using fuzzsupport::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  // This is checked outside the try block, so the range must hold for every input, an empty or
  // refused one included.
  const std::size_t need = paradox::header_bytes_needed(bytes);
  check(need >= 4 && need <= 65535);
  try {
    const paradox::TableHeader h = paradox::parse_table_header(bytes, "T.DB");
    check(h.file_type == 0 || h.file_type == 2);
    check((h.file_type == 0) == (h.key_fields > 0));
    check(!h.level.empty() && h.version_id >= 3 && h.version_id <= 12);
    check(h.header_size >= 88 && static_cast<std::size_t>(h.header_size) <= size);
    // The parser and header_bytes_needed must agree on the size, because split_table cuts the
    // other targets' inputs at that count.
    check(static_cast<std::size_t>(h.header_size) == need);
    check(h.block_size >= 1024 && h.block_size <= 32 * 1024 && h.block_size % 1024 == 0);
    check(!h.fields.empty() && h.fields.size() <= 255);
    check(h.key_fields >= 0 && static_cast<std::size_t>(h.key_fields) <= h.fields.size());
    int sum = 0;
    for (const paradox::Field& f : h.fields) {
      check(f.letter() != '\0' && !f.name.empty());
      check(f.name.find('\0') == std::string::npos);
      // Only a kBcd field is let off the positive width.
      check(f.record_bytes > 0 || f.type == paradox::kBcd);
      sum += f.record_bytes;
    }
    // The widths must add up exactly, and one record must fit in a block less 6 bytes: 1024-byte
    // blocks allow at most 1018.
    check(sum == h.record_size && h.record_size > 0 && h.record_size <= h.block_size - 6);
    // A table without records may name no first block, so the range is tested only when records
    // exist.
    if (h.num_records > 0) check(h.first_block >= 1 && h.first_block <= h.blocks_in_file);
  } catch (const paradox::Error& e) {
    check(e.file() == "T.DB" && !e.detail().empty());
  }
  return 0;
}
