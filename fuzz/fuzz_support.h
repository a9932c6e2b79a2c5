// Shared pieces of the fuzz targets: splitting an input into a table header and the bytes of
// one other file, and the check that turns a broken invariant into a finding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>

#include "paradox/error.h"
#include "paradox/header.h"

namespace fuzzsupport {

// A broken invariant is a finding: abort so that libFuzzer keeps the input.
inline void check(bool ok) {
  if (!ok) std::abort();
}

// An input made of a table's header followed by another file of the same table (an index, a
// validity-check file, a data block). The header takes as many bytes as it says it needs
// (header_bytes_needed), so seeds are the .DB's first header_size bytes and then the other
// file; a mutated header size moves the split, which is part of what is fuzzed.
struct TableAndRest {
  paradox::TableHeader table;
  std::span<const std::uint8_t> rest;
};

// Parses the leading table header; nullopt when the header is refused (a correct answer,
// and then there is no table to check the rest against).
inline std::optional<TableAndRest> split_table(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> all(data, size);
  const std::size_t need = paradox::header_bytes_needed(all);
  if (need > size) return std::nullopt;
  try {
    return TableAndRest{paradox::parse_table_header(all.first(need), "T.DB"), all.subspan(need)};
  } catch (const paradox::Error&) {
    return std::nullopt;
  }
}

}  // namespace fuzzsupport
