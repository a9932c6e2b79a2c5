// Fuzzes the .VAL parser against a table. Input: the table's header (as many bytes as it
// says it needs), then the whole validity-check file.
#include <cstdint>

#include "fuzz/fuzz_support.h"
#include "paradox/error.h"
#include "paradox/validity.h"

using fuzzsupport::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto parts = fuzzsupport::split_table(data, size);
  if (!parts) return 0;
  const std::size_t n = parts->table.fields.size();
  try {
    const paradox::ValidityInfo v = paradox::parse_validity(parts->rest, "T.VAL", parts->table);
    for (const auto* flags : {&v.required, &v.has_default, &v.has_picture, &v.has_minimum, &v.has_maximum, &v.has_lookup}) {
      check(flags->size() == n);
      if (!v.layout_known)
        for (bool b : *flags) check(!b);
    }
  } catch (const paradox::Error& e) {
    check(e.file() == "T.VAL" && !e.detail().empty());
  }
  return 0;
}
