// Fuzzes the in-memory entry point of the Paradox reader with a whole table family.
//
// Input: the data file's bytes, optionally followed by companions, each introduced by the
// six bytes "\0PDX!" and a kind letter: P (.PX), V (.VAL), X (.Xnn), G (.XGn). Seeds are
// made from real tables by make-seeds.sh. Every input must end either in a parse that is
// consistent or in paradox::Error; anything else (a crash, a sanitizer report, another
// exception, a broken invariant) is a finding.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "paradox/error.h"
#include "paradox/record.h"
#include "paradox/table_files.h"

namespace {

constexpr std::string_view kMarker("\0PDX!", 5);

paradox::FamilyBytes split(const std::uint8_t* data, std::size_t size) {
  const std::string_view all(reinterpret_cast<const char*>(data), size);
  paradox::FamilyBytes fam;
  std::size_t start = 0;
  char kind = 'D';
  int x_count = 0;
  while (true) {
    const std::size_t at = all.find(kMarker, start);
    const std::size_t end = at == std::string_view::npos || at + kMarker.size() >= size ? size : at;
    paradox::NamedBytes part;
    part.bytes.assign(data + start, data + end);
    switch (kind) {
      case 'D': part.name = "T.DB"; fam.db = std::move(part); break;
      case 'P': part.name = "T.PX"; fam.px = std::move(part); break;
      case 'V': part.name = "T.VAL"; fam.val = std::move(part); break;
      case 'G': part.name = "T.XG" + std::to_string(x_count++ % 10); fam.secondary.push_back(std::move(part)); break;
      default: part.name = "T.X0" + std::to_string(x_count++ % 10); fam.secondary.push_back(std::move(part)); break;
    }
    if (end == size) break;
    kind = all[end + kMarker.size()];
    start = end + kMarker.size() + 1;
  }
  return fam;
}

void check(bool ok) {
  if (!ok) std::abort();
}

void check_consistent(const paradox::OpenedTable& t) {
  const auto& h = t.header;
  const std::size_t n = h.fields.size();
  check(n >= 1 && n <= 255);
  int sum = 0;
  for (const auto& f : h.fields) {
    check(f.letter() != '\0' && !f.name.empty());
    sum += f.record_bytes;
  }
  check(sum == h.record_size && h.record_size <= h.block_size - 6);
  check(h.key_fields >= 0 && static_cast<std::size_t>(h.key_fields) <= n);
  for (const auto& x : t.secondary) {
    check(!x.fields.empty() && x.fields.size() == x.descending_fields.size());
    for (int f : x.fields) check(f >= 0 && static_cast<std::size_t>(f) < n);
  }
  if (t.validity) {
    check(t.validity->required.size() == n && t.validity->has_default.size() == n);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const paradox::FamilyBytes fam = split(data, size);
  (void)paradox::header_bytes_needed(fam.db.bytes);
  try {
    const paradox::OpenedTable t = paradox::parse_table_family(fam);
    check_consistent(t);
    const auto rec = paradox::first_record_of(fam, t.header);
    check(rec.empty() || rec.size() == static_cast<std::size_t>(t.header.record_size));
    if (!rec.empty()) {
      for (std::size_t i = 0; i < t.header.fields.size(); ++i) (void)paradox::field_text(t.header, static_cast<int>(i), rec);
    }
  } catch (const paradox::Error&) {
    // A refusal is a correct answer to malformed input.
  }
  return 0;
}
