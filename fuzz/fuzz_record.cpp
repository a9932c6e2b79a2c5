// Fuzzes the record reader: a data block's first record (decrypted when the table is
// encrypted) and every field's value as text. Input: the table's header (as many bytes as it
// says it needs), then one data block (the header's first block, block 1 when it names none).
// Also checks that scrambling a block and unscrambling it gives the block back.
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "paradox/error.h"
#include "paradox/record.h"

using fuzzsupport::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto parts = fuzzsupport::split_table(data, size);
  if (!parts) return 0;
  const paradox::TableHeader& t = parts->table;
  const std::uint32_t block_number = t.first_block >= 1 ? static_cast<std::uint32_t>(t.first_block) : 1;

  std::vector<std::uint8_t> block(parts->rest.begin(), parts->rest.end());
  const std::vector<std::uint8_t> plain = block;
  paradox::encrypt_block(block, t.encryption_key, block_number);
  paradox::decrypt_block(block, t.encryption_key, block_number);
  check(block == plain);

  std::vector<std::uint8_t> record;
  try {
    record = paradox::first_record(parts->rest, t, block_number);
  } catch (const paradox::Error& e) {
    check(e.file().empty() && !e.detail().empty());
    return 0;
  }
  if (record.empty()) return 0;
  check(record.size() == static_cast<std::size_t>(t.record_size));
  std::size_t offset = 0;
  for (std::size_t i = 0; i < t.fields.size(); ++i) {
    check(paradox::field_offset_in_record(t, static_cast<int>(i)) == offset);
    offset += static_cast<std::size_t>(t.fields[i].record_bytes);
    const std::string text = paradox::field_text(t, static_cast<int>(i), record);
    check(text.size() <= 400);
  }
  // A record one byte short must be refused, not read past.
  bool refused = false;
  try {
    (void)paradox::field_text(t, static_cast<int>(t.fields.size()) - 1,
                              std::span<const std::uint8_t>(record).first(record.size() - 1));
  } catch (const std::out_of_range&) {
    refused = true;
  }
  check(refused);
  return 0;
}
