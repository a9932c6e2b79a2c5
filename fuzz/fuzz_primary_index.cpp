// Fuzzes the .PX header parser against a table. Input: the table's header (as many bytes as
// it says it needs), then the primary index file.
#include <cstdint>

#include "fuzz/fuzz_support.h"
#include "paradox/error.h"
#include "paradox/index.h"

using fuzzsupport::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto parts = fuzzsupport::split_table(data, size);
  if (!parts) return 0;
  try {
    const paradox::PrimaryIndexInfo px = paradox::parse_primary_index(parts->rest, "T.PX", parts->table);
    check(px.key_fields == parts->table.key_fields && px.key_fields >= 1);
    check(px.block_size >= 1024 && px.block_size <= 32 * 1024);
    if (px.entries > 0) check(px.root_block >= 1 && px.levels >= 1);
  } catch (const paradox::Error& e) {
    check(e.file() == "T.PX" && !e.detail().empty());
  }
  return 0;
}
