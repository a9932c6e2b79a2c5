// Fuzzes the .Xnn/.XGn header parser against a table. Input: the table's header (as many
// bytes as it says it needs), then the secondary index file. The first byte after the table
// header is not part of the index: its low bit picks the file name (.X01 or .XG0), which
// only labels errors; the parser goes by the file type in the bytes.
#include <cstdint>

#include "fuzz/fuzz_support.h"
#include "paradox/error.h"
#include "paradox/index.h"

using fuzzsupport::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto parts = fuzzsupport::split_table(data, size);
  if (!parts || parts->rest.empty()) return 0;
  const std::string name = (parts->rest[0] & 1) ? "T.XG0" : "T.X01";
  const auto& table = parts->table;
  try {
    const paradox::SecondaryIndexInfo x = paradox::parse_secondary_index(parts->rest.subspan(1), name, table);
    check(x.composite_file == (x.file_type == 6 || x.file_type == 8));
    check(x.maintained == (x.file_type == 5 || x.file_type == 8));
    check(!x.fields.empty() && x.fields.size() == x.descending_fields.size());
    check(x.composite_file || x.fields.size() == 1);
    check(x.fields.size() < x.file_fields.size());
    for (int f : x.fields) check(f >= 0 && static_cast<std::size_t>(f) < table.fields.size());
    if (x.composite_file && x.version_id >= 5) check(!x.name.empty());
    if (!x.composite_file) check(x.name.empty() && !x.case_insensitive);
    check(x.flags_byte >= 0 && x.flags_byte <= 255);
  } catch (const paradox::Error& e) {
    check(e.file() == name && !e.detail().empty());
  }
  return 0;
}
