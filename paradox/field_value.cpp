/*
 * Turns the stored bytes of a record's field into a FieldValue. decode_field locates the field in
 * the record and hands its bytes to decode_value, which checks the widths and passes exactly
 * record_bytes bytes on to decode_typed, where the field type picks the reading. Because those
 * checks come first, decode_typed indexes its span without testing the size again. blob_reference
 * reads the ten-byte descriptor at the end of a blob field for values too long for the leader.
 * civil_from_days stands apart and turns day numbers into calendar dates.
 */
#include "paradox/field_value.h"

#include <cmath>
#include <cstring>
#include <stdexcept>

#include "paradox/bytes.h"
#include "paradox/record.h"

namespace paradox {

using detail::fail;

using detail::all_zero;
using detail::cut_at_nul;

namespace {

// Every millisecond of the years -9999 to 9999 fits comfortably.
constexpr double kTimestampLimit = 86400000.0 * 366 * 10000;

// Needs a width already checked by decode_value: at least 10 bytes for a blob, 17 for BCD. `out`
// starts as Null, so every early return that leaves its kind alone reports a blank.
FieldValue decode_typed(const Field& f, std::span<const std::uint8_t> v) {
  FieldValue out;
  switch (f.type) {
    case kAlpha: {
      out.bytes = cut_at_nul(v);
      if (!out.bytes.empty()) out.kind = ValueKind::Text;
      return out;
    }
    case kBytes:
      if (!all_zero(v)) {
        out.kind = ValueKind::Bytes;
        out.bytes.assign(reinterpret_cast<const char*>(v.data()), v.size());
      }
      return out;
    default: break;
  }
  // Blobs come before the all_zero test because the descriptor's length alone decides whether they
  // are blank, whatever the leader holds.
  if (is_blob_type(f.type)) {
    // In a 20-byte field the leader is bytes 0..9 and the length is bytes 14..17, lowest byte
    // first.
    const std::size_t leader = v.size() - 10;
    std::uint32_t length = 0;
    for (int i = 3; i >= 0; --i) length = (length << 8) | v[leader + 4 + static_cast<std::size_t>(i)];
    if (length == 0 || length > leader) return out;
    const bool text = f.type == kMemo || f.type == kFormattedMemo;
    out.kind = text ? ValueKind::Text : ValueKind::Bytes;
    out.bytes.assign(reinterpret_cast<const char*>(v.data()), length);
    return out;
  }
  // Must precede the integer reading: two zero bytes would otherwise decode as -32768 instead of a
  // blank.
  if (all_zero(v)) return out;
  switch (f.type) {
    case kShort:
    case kLong:
    case kAutoIncrement:
      out.kind = ValueKind::Integer;
      out.integer = stored_integer(v);
      break;
    case kNumber:
    case kMoney:
      out.kind = ValueKind::Real;
      out.real = stored_real(v);
      break;
    case kLogical:
      out.kind = ValueKind::Boolean;
      out.integer = (v[0] & 0x7F) != 0 ? 1 : 0;
      break;
    case kDate:
      out.kind = ValueKind::Date;
      out.integer = stored_integer(v);
      break;
    case kTime: {
      out.kind = ValueKind::Time;
      out.integer = stored_integer(v);
      if (out.integer < 0 || out.integer >= 86400000) {
        fail(ErrorKind::Corrupt, "", "the time value " + std::to_string(out.integer) + " ms lies outside a day");
      }
      break;
    }
    case kTimestamp: {
      const double ms = stored_real(v);
      // Tested before llround, whose result is unspecified for NaN or a value beyond its range.
      if (!std::isfinite(ms) || std::fabs(ms) > kTimestampLimit) {
        fail(ErrorKind::Corrupt, "", "the timestamp value " + std::to_string(ms) + " ms lies outside the years -9999..9999");
      }
      out.kind = ValueKind::Timestamp;
      out.integer = static_cast<std::int64_t>(std::llround(ms));
      break;
    }
    case kBcd:
      out.kind = ValueKind::Decimal;
      out.bytes = bcd_text(v, f.size_byte, BadBcdDigit::EndsDigits);
      break;
    default:
      fail(ErrorKind::Unsupported, "", "the field type " + detail::hex(f.type) + " is not known");
  }
  return out;
}

}  // namespace

// The width places the sign bit, so it must be exact: 80 05 gives 5 and 7F FF gives -1.
std::int64_t stored_integer(std::span<const std::uint8_t> b) {
  return integer_from_bits(stored_bits(b.data(), b.size()), b.size());
}

double stored_real(std::span<const std::uint8_t> b) { return real_from_bits(stored_bits(b.data(), b.size())); }

// Some writers leave the low digits of a value with many decimals undefined: EndsDigits
// reads them as 0 from the first nibble above 9.
std::string bcd_text(std::span<const std::uint8_t> b, int decimals, BadBcdDigit bad) {
  const bool positive = (b[0] & 0x80) != 0;
  const std::uint8_t flip = positive ? 0 : 0xF;
  // The clamp keeps whole_digits within 0..32, and with it every index into `digits`.
  if (decimals > 32) decimals = 32;
  if (decimals < 0) decimals = 0;
  char digits[32];
  bool ended = false;
  for (int i = 0; i < 32; ++i) {
    const std::uint8_t byte = b[1 + i / 2];
    const int nib = ((i % 2 == 0 ? byte >> 4 : byte & 0xF) ^ flip);
    // Once set, `ended` stays set. The nibble is judged after the flip, so negative values follow
    // the same rule.
    ended = ended || (nib > 9 && bad == BadBcdDigit::EndsDigits);
    digits[i] = ended ? '0' : nib > 9 ? '?' : static_cast<char>('0' + nib);
  }
  const int whole_digits = 32 - decimals;
  // Leading zeros go, but the last whole digit stays: with 2 decimals, digits ending in 1250 give
  // "12.50" and those ending in 0050 give "0.50".
  int first = 0;
  while (first < whole_digits - 1 && digits[first] == '0') ++first;
  std::string out;
  if (whole_digits == 0) out = "0";
  else out.assign(digits + first, digits + whole_digits);
  if (decimals > 0) {
    out += '.';
    out.append(digits + whole_digits, digits + 32);
  }
  // A negative zero loses its sign. A '?' counts as non-zero here and keeps it.
  const bool zero = out.find_first_not_of("0.") == std::string::npos;
  if (!positive && !zero) out.insert(out.begin(), '-');
  return out;
}

FieldValue decode_value(const Field& f, std::span<const std::uint8_t> bytes) {
  // Extra bytes are accepted and cut off below. Under 10 bytes, a blob's leader size would wrap
  // around.
  if (bytes.size() < static_cast<std::size_t>(f.record_bytes) || f.record_bytes <= 0 ||
      (is_blob_type(f.type) && f.record_bytes < 10) || (f.type == kBcd && f.record_bytes != 17)) {
    throw std::out_of_range("a value of " + std::to_string(bytes.size()) + " bytes for a field of " +
                            std::to_string(f.record_bytes));
  }
  return decode_typed(f, bytes.first(static_cast<std::size_t>(f.record_bytes)));
}

FieldValue decode_field(const TableHeader& t, int field, std::span<const std::uint8_t> record) {
  const std::size_t offset = field_offset_in_record(t, field);
  const Field& f = t.fields[static_cast<std::size_t>(field)];
  if (record.size() < offset + static_cast<std::size_t>(f.record_bytes)) {
    throw std::out_of_range("the record of " + std::to_string(record.size()) + " bytes does not hold field " +
                            std::to_string(field + 1));
  }
  return decode_value(f, record.subspan(offset, static_cast<std::size_t>(f.record_bytes)));
}

BlobReference blob_reference(const TableHeader& t, int field, std::span<const std::uint8_t> record) {
  const std::size_t offset = field_offset_in_record(t, field);
  const Field& f = t.fields[static_cast<std::size_t>(field)];
  if (!is_blob_type(f.type) || f.record_bytes < 10) throw std::invalid_argument("the field is no blob");
  if (record.size() < offset + static_cast<std::size_t>(f.record_bytes)) {
    throw std::out_of_range("the record does not hold field " + std::to_string(field + 1));
  }
  const auto v = record.subspan(offset, static_cast<std::size_t>(f.record_bytes));
  const std::size_t leader = v.size() - 10;
  auto le = [&](std::size_t at, int n) {
    std::uint32_t x = 0;
    for (int i = n - 1; i >= 0; --i) x = (x << 8) | v[at + static_cast<std::size_t>(i)];
    return x;
  };
  BlobReference ref;
  // A view into `record`, not a copy: it is valid only as long as the record's bytes are.
  ref.leader = v.first(leader);
  ref.offset = le(leader, 4);
  ref.length = le(leader + 4, 4);
  ref.modification = static_cast<std::uint16_t>(le(leader + 8, 2));
  return ref;
}

CivilDate civil_from_days(std::int64_t day) {
  // Counted from 1 March of the year 0, so that the leap day ends each 4-year cycle.
  const std::int64_t z = day - 1 + 306;
  // Rounds down for negative days too, so `doe` stays within 0..146096: z = -1 gives era -1 and
  // doe 146096.
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months count from March as 0. Day 1 has z = 306, so doy is 306, mp is 10, and the result is 1
  // January of year 0 + 1.
  const std::int64_t mp = (5 * doy + 2) / 153;
  CivilDate c;
  c.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  c.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  c.year = yoe + era * 400 + (c.month <= 2 ? 1 : 0);
  return c;
}

}  // namespace paradox
