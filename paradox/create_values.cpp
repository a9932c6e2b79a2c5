/*
 * Turns the text of one field value into the fixed-width bytes of a record, or throws with the
 * reason. encode_new_value clears the destination, then picks by type code a parser that checks
 * the text and a writer that lays out the result. Integers, dates and times share one big-endian
 * layout, floating-point values and timestamps another, and in both the unsigned byte order is the
 * order of the values. No state is kept between calls, but after a refusal the destination is
 * already cleared and may be partly filled.
 */
#include "paradox/create_values.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string>
#include <system_error>

#include "paradox/error.h"

namespace paradox {
namespace {

[[noreturn]] void refuse(std::string detail) { throw Error(ErrorKind::Refused, "", std::move(detail)); }

std::string quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

// Big-endian bytes with the top bit inverted: the sortable form of a signed integer.
void put_sortable_int(std::span<std::uint8_t> dest, std::int64_t value, int bytes) {
  // Only the low bytes are written, so the caller must have checked the range. As a Short, -32767
  // becomes 00 01, 0 becomes 80 00 and 32767 becomes FF FF; -32768 would become 00 00, which is
  // the blank value, so the range given for Short starts one higher.
  std::uint64_t bits = static_cast<std::uint64_t>(value);
  bits ^= std::uint64_t{1} << (bytes * 8 - 1);
  for (int i = 0; i < bytes; ++i) dest[i] = static_cast<std::uint8_t>(bits >> ((bytes - 1 - i) * 8));
}

// Big-endian IEEE double; non-negative values get the sign bit set, negative ones every bit
// inverted, so that the bytes sort like the numbers.
void put_sortable_double(std::span<std::uint8_t> dest, double value) {
  if (value == 0.0) value = 0.0;  // -0 is stored as 0
  std::uint64_t bits = std::bit_cast<std::uint64_t>(value);
  // 1.0 goes from 3F F0 to BF F0, and -1.0 from BF F0 to 40 0F followed by FF bytes. Zero starts
  // with 80, which keeps it apart from a blank.
  if (value >= 0.0)
    bits |= std::uint64_t{1} << 63;
  else
    bits = ~bits;
  for (int i = 0; i < 8; ++i) dest[i] = static_cast<std::uint8_t>(bits >> ((7 - i) * 8));
}

std::int64_t parse_integer(std::string_view text, std::int64_t low, std::int64_t high, const char* what) {
  std::string_view digits = text;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  std::int64_t value = 0;
  // from_chars takes a minus sign but no plus sign, hence the stripping above.
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (digits.empty() || ec == std::errc::invalid_argument || end != digits.data() + digits.size() ||
      (digits.front() == '-' && digits.size() == 1))
    refuse(quoted(text) + " is no whole number");
  // A number too long for 64 bits is still consumed to its end, so it passes the syntax test and
  // gets the range message here. The error code must be tested too, because value is then still 0.
  if (ec == std::errc::result_out_of_range || value < low || value > high)
    refuse(quoted(text) + " is outside the range of " + what + " (" + std::to_string(low) + ".." +
           std::to_string(high) + ")");
  return value;
}

double parse_double(std::string_view text) {
  std::string_view digits = text;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  double value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // from_chars also reads "inf" and "nan", which have no place in the sortable form, and it stops
  // quietly at trailing text such as the "abc" of "12abc"; the last two tests catch these.
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() || !std::isfinite(value))
    refuse(quoted(text) + " is no finite decimal number");
  return value;
}

// Reads exactly `count` decimal digits at `pos`.
bool digits_at(std::string_view text, std::size_t pos, std::size_t count, int& value) {
  if (pos + count > text.size()) return false;
  value = 0;
  for (std::size_t i = pos; i < pos + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + (text[i] - '0');
  }
  return true;
}

bool leap_year(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int days_in_month(int y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && leap_year(y) ? 29 : kDays[m - 1];
}

// "YYYY-MM-DD" starting at `pos`; false when the text is no such date.
bool parse_date_at(std::string_view text, std::size_t pos, std::int64_t& days) {
  int y = 0, m = 0, d = 0;
  // Text after the ten characters is ignored, so that a timestamp can be read in two parts;
  // callers check the total length.
  if (text.size() < pos + 10) return false;
  if (!digits_at(text, pos, 4, y) || text[pos + 4] != '-' || !digits_at(text, pos + 5, 2, m) ||
      text[pos + 7] != '-' || !digits_at(text, pos + 8, 2, d))
    return false;
  // The month is tested before days_in_month uses it as an array index.
  if (y < 1 || m < 1 || m > 12 || d < 1 || d > days_in_month(y, m)) return false;
  days = day_number(y, m, d);
  return true;
}

// "HH:MM:SS" starting at `pos`; false when the text is no such time of day.
bool parse_time_at(std::string_view text, std::size_t pos, std::int64_t& ms) {
  int h = 0, mi = 0, s = 0;
  if (text.size() < pos + 8) return false;
  if (!digits_at(text, pos, 2, h) || text[pos + 2] != ':' || !digits_at(text, pos + 3, 2, mi) ||
      text[pos + 5] != ':' || !digits_at(text, pos + 6, 2, s))
    return false;
  if (h > 23 || mi > 59 || s > 59) return false;
  ms = ((h * 60 + mi) * 60 + s) * std::int64_t{1000};
  return true;
}

// A decimal number into the 17-byte packed form: a sign/decimals byte, then 32 digits.
void put_bcd(std::span<std::uint8_t> dest, std::string_view text, int decimals) {
  std::string_view rest = text;
  bool negative = false;
  if (!rest.empty() && (rest.front() == '-' || rest.front() == '+')) {
    negative = rest.front() == '-';
    rest.remove_prefix(1);
  }
  // Without a point, the whole text is the integer part. "5." and ".5" are accepted, "." is not,
  // and a second point fails the digit test on the fraction.
  std::size_t point = rest.find('.');
  std::string_view whole = rest.substr(0, point);
  std::string_view fraction = point == std::string_view::npos ? std::string_view() : rest.substr(point + 1);
  auto all_digits = [](std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  if (whole.size() + fraction.size() == 0 || !all_digits(whole) || !all_digits(fraction))
    refuse(quoted(text) + " is no decimal number");
  while (!whole.empty() && whole.front() == '0') whole.remove_prefix(1);
  while (!fraction.empty() && fraction.back() == '0') fraction.remove_suffix(1);
  // Zeros that carry no value are gone by now, so "1.500" fits a field with one decimal.
  if (static_cast<int>(fraction.size()) > decimals)
    refuse(quoted(text) + " has more than the field's " + std::to_string(decimals) + " decimals");
  if (static_cast<int>(whole.size()) > 32 - decimals)
    refuse(quoted(text) + " has more than the field's " + std::to_string(32 - decimals) +
           " digits before the point");
  std::uint8_t digits[32] = {};
  // The point has a fixed place, before digit 32 - decimals, so equal places line up in all values
  // of a field. With 2 decimals, "-12.5" puts 1 and 2 at digits 28 and 29, and 5 at digit 30.
  const int first_whole = 32 - decimals - static_cast<int>(whole.size());
  for (std::size_t i = 0; i < whole.size(); ++i) digits[first_whole + i] = static_cast<std::uint8_t>(whole[i] - '0');
  for (std::size_t i = 0; i < fraction.size(); ++i)
    digits[32 - decimals + i] = static_cast<std::uint8_t>(fraction[i] - '0');
  const bool zero = std::all_of(std::begin(digits), std::end(digits), [](std::uint8_t d) { return d == 0; });
  // Otherwise "-0.0" would get inverted digits and zero would have two stored forms.
  if (zero) negative = false;
  // The decimals take the low six bits. "-12.5" with 2 decimals gives 42, then FF bytes ending in
  // ED AF; "12.5" gives C2, then zero bytes ending in 12 50.
  dest[0] = static_cast<std::uint8_t>((negative ? 0x00 : 0x80) | 0x40 | decimals);
  for (int i = 0; i < 16; ++i) {
    std::uint8_t byte = static_cast<std::uint8_t>(digits[2 * i] << 4 | digits[2 * i + 1]);
    dest[1 + i] = negative ? static_cast<std::uint8_t>(byte ^ 0xFF) : byte;
  }
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool same_text_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // Code page 0 limits the folding to ASCII letters.
           return fold_case_byte(static_cast<std::uint8_t>(x), 0) == fold_case_byte(static_cast<std::uint8_t>(y), 0);
         });
}

}  // namespace

// For BCD the size byte holds the number of decimals, so the width is fixed: one leading byte and
// 16 bytes of digit pairs.
int new_field_record_bytes(std::uint8_t type, std::uint8_t size_byte) noexcept {
  return type == 0x17 ? 17 : size_byte;
}

std::int64_t day_number(int year, int month, int day) noexcept {
  const std::int64_t y = year - 1;
  // Counts the leap days of the completed years only; the current year's own comes in through
  // days_in_month. For 1 March 2000 this gives 730119, the two months add 60 and the day 1, so
  // 730180.
  std::int64_t days = y * 365 + y / 4 - y / 100 + y / 400;
  for (int m = 1; m < month; ++m) days += days_in_month(year, m);
  return days + day;
}

std::uint8_t fold_case_byte(std::uint8_t b, int codepage) noexcept {
  if (b >= 'a' && b <= 'z') return static_cast<std::uint8_t>(b - 0x20);
  if (codepage == 1252) {
    // 0xF7 is the division sign; subtracting 0x20 would turn it into the multiplication sign.
    if (b >= 0xE0 && b <= 0xFE && b != 0xF7) return static_cast<std::uint8_t>(b - 0x20);
    if (b == 0x9A || b == 0x9C || b == 0x9E) return static_cast<std::uint8_t>(b - 0x10);
    // The capital of this letter lies outside the regular distance of 0x20.
    if (b == 0xFF) return 0x9F;
  }
  return b;
}

void encode_new_value(std::uint8_t type, std::uint8_t size_byte, std::string_view text,
                      std::span<std::uint8_t> dest) {
  // Besides making the blank value, this pads short Alpha, Bytes and blob values, whose cases
  // write only the bytes they have.
  std::fill(dest.begin(), dest.end(), std::uint8_t{0});
  if (text.empty()) return;
  switch (type) {
    case 0x01:  // Alpha
      // Short values are padded with NUL bytes, so one inside the text could not be told from the
      // padding.
      if (text.find('\0') != std::string_view::npos) refuse("an Alpha value may not contain a NUL byte");
      if (text.size() > dest.size())
        refuse(quoted(text) + " is longer than the field's " + std::to_string(dest.size()) + " bytes");
      std::memcpy(dest.data(), text.data(), text.size());
      return;
    case 0x03:  // Short
      put_sortable_int(dest, parse_integer(text, -32767, 32767, "a Short field"), 2);
      return;
    case 0x04:  // Long
      put_sortable_int(dest, parse_integer(text, -2147483647, 2147483647, "a Long field"), 4);
      return;
    case 0x16:  // Autoincrement
      put_sortable_int(dest, parse_integer(text, 1, 2147483647, "an Autoincrement field"), 4);
      return;
    case 0x05:  // Money
    case 0x06:  // Number
      put_sortable_double(dest, parse_double(text));
      return;
    case 0x09:  // Logical
      if (same_text_ignoring_case(text, "True"))
        dest[0] = 0x81;
      else if (same_text_ignoring_case(text, "False"))
        dest[0] = 0x80;
      else
        refuse(quoted(text) + " is neither True nor False");
      return;
    case 0x02: {  // Date
      std::int64_t days = 0;
      if (text.size() != 10 || !parse_date_at(text, 0, days))
        refuse(quoted(text) + " is no date of the form YYYY-MM-DD");
      put_sortable_int(dest, days, 4);
      return;
    }
    case 0x14: {  // Time
      std::int64_t ms = 0;
      if (text.size() != 8 || !parse_time_at(text, 0, ms)) refuse(quoted(text) + " is no time of the form HH:MM:SS");
      put_sortable_int(dest, ms, 4);
      return;
    }
    case 0x15: {  // Timestamp
      std::int64_t days = 0, ms = 0;
      if (text.size() != 19 || !parse_date_at(text, 0, days) || text[10] != ' ' || !parse_time_at(text, 11, ms))
        refuse(quoted(text) + " is no timestamp of the form YYYY-MM-DD HH:MM:SS");
      // Milliseconds counted with 1 January 0001 as day 1, so its midnight is 86400000. The last
      // second of year 9999 is near 3.2e14, below 2^53, so the double holds every value exactly.
      put_sortable_double(dest, static_cast<double>(days * 86'400'000 + ms));
      return;
    }
    case 0x17:  // BCD
      put_bcd(dest, text, size_byte);
      return;
    case 0x18: {  // Bytes
      if (text.size() % 2 != 0) refuse("a Bytes value needs an even number of hexadecimal digits");
      if (text.size() / 2 > dest.size())
        refuse("a Bytes value of " + std::to_string(text.size() / 2) + " bytes is longer than the field's " +
               std::to_string(dest.size()));
      for (std::size_t i = 0; i < text.size(); i += 2) {
        const int hi = hex_digit(text[i]), lo = hex_digit(text[i + 1]);
        if (hi < 0 || lo < 0) refuse(quoted(text) + " is not hexadecimal");
        // Two digits make one byte, high half first: "1F" gives 0x1F.
        dest[i / 2] = static_cast<std::uint8_t>(hi << 4 | lo);
      }
      return;
    }
    case 0x0C:  // Memo
    case 0x0D:  // Binary
    case 0x0E:  // Formatted memo
    case 0x0F:  // OLE
    case 0x10: {  // Graphic
      // The last 10 bytes of the field are the descriptor. The size must be at least 10, or this
      // unsigned subtraction wraps round.
      const std::size_t leader = dest.size() - 10;
      if (text.size() > leader)
        refuse("a blob value of " + std::to_string(text.size()) + " bytes does not fit in the field's leader of " +
               std::to_string(leader) + " bytes (no blob file is written)");
      std::memcpy(dest.data(), text.data(), text.size());
      // The descriptor: offset 0 (nothing in a blob file), the length, modification number 0.
      const auto length = static_cast<std::uint32_t>(text.size());
      // The length is little-endian, unlike the numeric fields. In a 20-byte field the leader is
      // 10, so the length takes bytes 14 to 17; the rest of the descriptor stays zero from the
      // initial fill.
      for (int i = 0; i < 4; ++i) dest[leader + 4 + i] = static_cast<std::uint8_t>(length >> (8 * i));
      return;
    }
    default:
      refuse("field type code " + std::to_string(type) + " is unknown");
  }
}

}  // namespace paradox
