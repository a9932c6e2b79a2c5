// The values of a record's fields, decoded from their stored bytes.
#pragma once

#include <bit>
#include <cstdint>
#include <span>
#include <string>

#include "paradox/header.h"

namespace paradox {

// What a decoded value holds.
enum class ValueKind {
  Null,       // the field is blank
  Integer,    // Short, Long, Autoincrement: `integer`
  Real,       // Number, Money: `real`
  Boolean,    // Logical: `integer` 0 or 1
  Text,       // Alpha, Memo, Formatted memo: `bytes` in the table's code page
  Decimal,    // BCD: `bytes` holds the exact decimal in ASCII ("-12.50", "0.000")
  Date,       // `integer` = day number, day 1 = 1 January of the year 1 (proleptic Gregorian)
  Time,       // `integer` = milliseconds since midnight
  Timestamp,  // `integer` = milliseconds since day 0 (day number * 86,400,000 + milliseconds)
  Bytes,      // Bytes, Binary, OLE, Graphic: `bytes` as stored
};

struct FieldValue {
  ValueKind kind = ValueKind::Null;
  std::int64_t integer = 0;
  double real = 0;
  std::string bytes;
};

// Where a blob field's value lives: the descriptor at the end of the field in the record.
struct BlobReference {
  std::span<const std::uint8_t> leader;  // the field's leader bytes (size byte - 10)
  std::uint32_t offset = 0;   // in the .MB; the low byte is the slot index (0xFF: a whole block)
  std::uint32_t length = 0;   // bytes of the value
  std::uint16_t modification = 0;
  // True when the whole value is held in the leader (length <= leader size): nothing to read
  // from the .MB.
  bool in_leader() const noexcept { return length <= leader.size(); }
};

// Decodes field `field` (0-based) of `record` (record_size bytes). Alpha is cut at its first
// NUL. Blob fields give the value held in the leader when it is all there (Text for M and F,
// Bytes for B, O and G), Null when the descriptor's length is 0, and otherwise Null too: use
// blob_reference and a BlobFile for those. All-zero bytes are Null for every fixed-size type;
// a Bytes field whose bytes are all zero is Null.
// BCD digits end at the first nibble above 9 (the rest count as 0). A Timestamp is rounded to
// whole milliseconds. Throws Error (Corrupt, file "") for a Timestamp that is not finite or
// lies outside the years -9999..9999, a Time outside a day; std::out_of_range when the record is too short or the field outside the table.
FieldValue decode_field(const TableHeader& t, int field, std::span<const std::uint8_t> record);

// The same for one value of `f` alone (the bytes of a .VAL check): `bytes` holds
// f.record_bytes bytes.
FieldValue decode_value(const Field& f, std::span<const std::uint8_t> bytes);

// The descriptor of blob field `field` of `record`. Throws std::invalid_argument when the
// field is no blob.
BlobReference blob_reference(const TableHeader& t, int field, std::span<const std::uint8_t> record);

// The stored forms the decoders share. Integers (Short, Long, Autoincrement, Date, Time) are
// big-endian two's complement with the sign bit inverted; doubles (Number, Money, Timestamp)
// are big-endian with the sign bit set for values >= 0 and every bit inverted for negative
// ones.
std::int64_t stored_integer(std::span<const std::uint8_t> bytes);
double stored_real(std::span<const std::uint8_t> bytes);

// The same forms from `n` (1..8) bytes read as one big-endian number, which is 0 exactly when
// every byte is 0 (a blank value): for decoders that take a field's bytes once.
inline std::uint64_t stored_bits(const std::uint8_t* p, std::size_t n) noexcept {
  std::uint64_t u = 0;
  for (std::size_t i = 0; i < n; ++i) u = (u << 8) | p[i];
  return u;
}
inline std::int64_t integer_from_bits(std::uint64_t u, std::size_t n) noexcept {
  const unsigned bits = static_cast<unsigned>(n * 8);
  u ^= std::uint64_t{1} << (bits - 1);
  if (bits < 64 && ((u >> (bits - 1)) & 1)) u |= ~std::uint64_t{0} << bits;  // sign-extended
  return static_cast<std::int64_t>(u);
}
inline double real_from_bits(std::uint64_t u) noexcept {
  if (u & (std::uint64_t{1} << 63)) u &= ~(std::uint64_t{1} << 63);
  else u = ~u;
  return std::bit_cast<double>(u);
}

// What a BCD digit nibble above 9 stands for.
enum class BadBcdDigit {
  EndsDigits,  // it and every digit after it count as 0
  Question,    // it shows as '?' in its place
};

// The 17 bytes of a BCD value as an exact decimal with `decimals` digits after the point
// (capped at 32): "-12.50", "0.000", "7". Byte 0 holds the sign; 32 digit nibbles follow,
// complemented when the value is negative.
std::string bcd_text(std::span<const std::uint8_t> bytes, int decimals, BadBcdDigit bad);

// Calendar date of a day number (day 1 = 0001-01-01, proleptic Gregorian). The year is
// astronomical: day 0 is 31 December of the year 0 (1 BC), and years before it are negative.
struct CivilDate {
  std::int64_t year;
  int month, day;
};
CivilDate civil_from_days(std::int64_t day);

}  // namespace paradox
