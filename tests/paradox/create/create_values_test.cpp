// Value texts become the bytes real tables store. The expected bytes are taken from tables
// written by the original engine (orders, timestamps, BCD, logical and memo samples) or from
// the format's published examples.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "create_support.h"
#include "paradox/create_values.h"
#include "paradox/error.h"

namespace {

using create_test::hex;

// Sizes the buffer with the library's own new_field_record_bytes, since the size in a field's
// definition is not its byte count for all types: type 0x17 with size 2 takes 17 bytes.
std::string encoded(std::uint8_t type, std::uint8_t size, const std::string& text) {
  // The filler is 0xEE rather than zero so that a byte the encoder leaves unwritten shows up as
  // "ee" in the hex; with a zero fill, missing padding or an unwritten blank would pass unnoticed.
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(paradox::new_field_record_bytes(type, size)), 0xEE);
  paradox::encode_new_value(type, size, text, bytes);
  return hex(std::string(bytes.begin(), bytes.end()));
}

struct ValueCase {
  std::uint8_t type;
  // For 0x17 this is the number of decimals, and for the memo types it is the leader plus 10
  // bytes, so 15 leaves 5 bytes for text.
  std::uint8_t size;
  const char* text;
  const char* bytes;
};

TEST(CreateValues, TextsBecomeTheBytesTablesStore) {
  // Numbers are big-endian with the top bit set for values from zero up, so that stored bytes sort
  // like the values: 16-bit -1 is ffff and becomes 7fff. A negative double has all its bits
  // inverted, so -2.25 goes from c002000000000000 to 3ffdffffffffffff. Times count milliseconds:
  // 10:00:00 is 36000000, or 02255100, stored as 82255100. In 0x17 the first byte is c0 plus the
  // decimals, followed by 32 digits of four bits; a negative value clears the top bit and inverts
  // the digits, so 0123 ends in fedc.
  const ValueCase cases[] = {
      {0x01, 5, "abc", "6162630000"},
      {0x01, 3, "abc", "616263"},
      {0x03, 2, "1", "8001"},
      {0x03, 2, "256", "8100"},
      {0x03, 2, "0", "8000"},
      {0x03, 2, "-1", "7fff"},
      {0x03, 2, "-32767", "0001"},
      {0x04, 4, "3", "80000003"},
      {0x04, 4, "+3", "80000003"},
      {0x16, 4, "2", "80000002"},
      {0x06, 8, "1001", "c08f480000000000"},
      {0x05, 8, "7320", "c0bc980000000000"},
      {0x06, 8, "0", "8000000000000000"},
      {0x06, 8, "-0", "8000000000000000"},
      {0x06, 8, "-2.25", "3ffdffffffffffff"},
      {0x02, 4, "1988-04-03", "800b1346"},
      {0x02, 4, "2018-01-01", "800b3db7"},
      {0x02, 4, "0100-01-01", "80008d40"},
      {0x02, 4, "0001-01-01", "80000001"},
      {0x14, 4, "10:00:00", "82255100"},
      {0x14, 4, "00:00:00", "80000000"},
      {0x15, 8, "2020-02-01 01:00:01", "c2ccf98acb193400"},
      {0x09, 1, "True", "81"},
      {0x09, 1, "false", "80"},
      {0x17, 2, "1.23", "c200000000000000000000000000000123"},
      {0x17, 2, "-1.23", "42fffffffffffffffffffffffffffffedc"},
      {0x17, 2, "0", "c200000000000000000000000000000000"},
      {0x17, 2, "-0.00", "c200000000000000000000000000000000"},
      {0x17, 0, "1", "c000000000000000000000000000000001"},
      {0x17, 0, "-1", "40fffffffffffffffffffffffffffffffe"},
      {0x17, 32, "0.5", "e0" "5" "0000000000000000000000000000000"},
      {0x17, 0, "12345678901234567890123456789012", "c012345678901234567890123456789012"},
      {0x18, 4, "0aFF", "0aff0000"},
      // Memo leader of 5 bytes: the text, then offset 0 (nothing in a blob file), length 2, mod 0.
      {0x0C, 15, "hi", "686900000000000000020000000000"},
      {0x0D, 10, "", "00000000000000000000"},
  };
  for (const ValueCase& c : cases) {
    SCOPED_TRACE(std::string("type ") + std::to_string(c.type) + " \"" + c.text + "\"");
    EXPECT_EQ(encoded(c.type, c.size, c.text), c.bytes);
  }
}

TEST(CreateValues, AnEmptyTextIsTheBlankValueOfEveryType) {
  // Blank differs from zero: a 16-bit "0" is stored as 8000, an empty text as 0000.
  const std::pair<std::uint8_t, std::uint8_t> types[] = {{0x01, 4}, {0x02, 4}, {0x03, 2}, {0x04, 4}, {0x05, 8},
                                                         {0x06, 8}, {0x09, 1}, {0x0C, 11}, {0x10, 10}, {0x14, 4},
                                                         {0x15, 8}, {0x16, 4}, {0x17, 3}, {0x18, 2}};
  for (auto [type, size] : types) {
    const std::string bytes = encoded(type, size, "");
    // The expected length comes from the result itself, so this checks the content and not the
    // width. The cast makes the type print as a number instead of a character.
    EXPECT_EQ(bytes, std::string(bytes.size(), '0')) << "type " << int(type);
  }
}

struct BadCase {
  std::uint8_t type;
  std::uint8_t size;
  // A view carries its own length, which lets the "a\0b" case keep its NUL; a plain C string would
  // end after the "a".
  std::string_view text;
  const char* reason;  // part of the error's detail
};

TEST(CreateValues, TextsThatAreNoValuesOfTheFieldAreRefused) {
  // Several cases sit right at a limit. 16-bit -32768 would become 0000, the blank value, so the
  // range ends at -32767. With 30 of the 32 digits used as decimals, 0x17 has 2 left before the
  // point, too few for "123".
  const BadCase cases[] = {
      {0x01, 3, "abcd", "longer than the field's 3 bytes"},
      {0x01, 5, std::string_view("a\0b", 3), "NUL"},
      {0x03, 2, "32768", "outside the range"},
      {0x03, 2, "-32768", "outside the range"},
      {0x03, 2, "1.5", "no whole number"},
      {0x03, 2, "-", "no whole number"},
      {0x04, 4, "12ab", "no whole number"},
      {0x04, 4, "99999999999999999999", "outside the range"},
      {0x16, 4, "0", "outside the range"},
      {0x06, 8, "nan", "no finite decimal"},
      {0x06, 8, "1e999", "no finite decimal"},
      {0x05, 8, "1,5", "no finite decimal"},
      {0x02, 4, "1988-02-30", "no date"},
      {0x02, 4, "88-04-03", "no date"},
      {0x02, 4, "0000-01-01", "no date"},
      {0x02, 4, "1988-04-03x", "no date"},
      {0x14, 4, "24:00:00", "no time"},
      {0x14, 4, "10:00", "no time"},
      {0x15, 8, "2020-02-01T01:00:01", "no timestamp"},
      {0x15, 8, "2020-02-01 01:60:01", "no timestamp"},
      {0x09, 1, "yes", "neither True nor False"},
      {0x17, 2, "1.234", "more than the field's 2 decimals"},
      {0x17, 30, "123", "more than the field's 2 digits before the point"},
      {0x17, 2, "1.2.3", "no decimal number"},
      {0x17, 2, ".", "no decimal number"},
      {0x18, 4, "abc", "even number"},
      {0x18, 4, "zz", "not hexadecimal"},
      {0x18, 2, "010203", "longer than the field's 2"},
      {0x0C, 12, "abc", "does not fit in the field's leader of 2 bytes"},
      {0x0D, 10, "x", "leader of 0 bytes"},
  };
  for (const BadCase& c : cases) {
    SCOPED_TRACE(std::string("type ") + std::to_string(c.type) + " \"" + std::string(c.text) + "\"");
    // The buffer has the right size for the field, so a refusal can only come from the text.
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(paradox::new_field_record_bytes(c.type, c.size)));
    try {
      paradox::encode_new_value(c.type, c.size, c.text, bytes);
      // Reached only when the encoder returns without throwing; the failure is not fatal, so the
      // remaining cases still run.
      ADD_FAILURE() << "accepted";
    } catch (const paradox::Error& e) {
      EXPECT_EQ(e.kind(), paradox::ErrorKind::Refused);
      EXPECT_NE(e.detail().find(c.reason), std::string::npos) << e.detail();
    }
  }
}

}  // namespace
