// Records: value encodings as text, the first record of a block, block scrambling, Alpha
// encoding for writers.
#include <gtest/gtest.h>

#include <random>

#include "paradox/error.h"
#include "paradox/record.h"

using namespace paradox;

// pxlib's own block scrambler, exported by the library though not declared in its header.
extern "C" void px_encrypt_db_block(unsigned char* src, unsigned char* dest, unsigned long encryption,
                                    unsigned long blocksize, unsigned long blockno);

namespace {

std::vector<std::uint8_t> from_hex(const std::string& hex) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

TableHeader one_field(std::uint8_t type, std::uint8_t size_byte) {
  TableHeader t;
  Field f;
  f.name = "F";
  f.type = type;
  f.size_byte = size_byte;
  f.record_bytes = type == kBcd ? 17 : size_byte;
  t.fields.push_back(f);
  t.record_size = f.record_bytes;
  return t;
}

}  // namespace

TEST(FieldText, EncodingsOfEveryType) {
  struct Case {
    std::uint8_t type, size;
    const char* hex;
    const char* text;
  };
  const Case cases[] = {
      {kAlpha, 5, "61620063ff", "ab"},  // cut at the first NUL
      {kAlpha, 3, "414243", "ABC"},     // a full-length value has no terminator
      {kAlpha, 3, "000000", ""},
      {kShort, 2, "8001", "1"},
      {kShort, 2, "8100", "256"},
      {kShort, 2, "7fff", "-1"},
      {kShort, 2, "8000", "0"},
      {kShort, 2, "0000", ""},  // blank, not -32768
      {kLong, 4, "7ffffffe", "-2"},
      {kLong, 4, "ffffffff", "2147483647"},
      {kAutoIncrement, 4, "8000002c", "44"},
      {kDate, 4, "800b1346", "04/03/1988"},
      {kDate, 4, "80000001", "01/01/0001"},
      {kDate, 4, "80008d40", "01/01/0100"},
      {kDate, 4, "800b2443", "02/29/2000"},
      {kDate, 4, "800a9597", "03/01/1900"},
      {kDate, 4, "8037b9db", "12/31/9999"},
      {kTime, 4, "82255100", "10:00:00"},
      {kTime, 4, "85265bff", "23:59:59"},
      {kTimestamp, 8, "c2ccf98acb193400", "02/01/2020 01:00:01"},
      {kNumber, 8, "bff8000000000000", "1.5"},
      {kNumber, 8, "3ffdffffffffffff", "-2.25"},
      {kNumber, 8, "bfb999999999999a", "0.1"},
      {kNumber, 8, "40e5c91d14e3bcd2", "-0.0001"},
      {kNumber, 8, "c415af1d78b58c40", "100000000000000000000"},
      {kNumber, 8, "0000000000000000", ""},
      {kMoney, 8, "c0bc980000000000", "7320"},
      {kLogical, 1, "81", "True"},
      {kLogical, 1, "80", "False"},
      {kLogical, 1, "00", ""},
      {kBcd, 2, "c200000000000000000000000000000123", "1.23"},
      {kBcd, 2, "42fffffffffffffffffffffffffffffedc", "-1.23"},
      {kBcd, 2, "c200000000000000000000000000000000", "0.00"},
      {kBcd, 0, "c000000000000000000000000000000001", "1"},
      {kBcd, 0, "0000000000000000000000000000000000", ""},
      {kMemo, 15, "68656c6c6f" "00000000000000000000", "hello"},  // the leader
      {kFormattedMemo, 13, "6869" "00" "01100000" "05000000" "0000", "hi"},
      {kGraphic, 12, "ffff" "01100000" "05000000" "0000", ""},
      {kBinary, 10, "01100000050000000000", ""},
      {kBytes, 3, "010203", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(1, type_letter(c.type)) + std::to_string(c.size) + " " + c.hex);
    const TableHeader t = one_field(c.type, c.size);
    const auto rec = from_hex(c.hex);
    ASSERT_EQ(rec.size(), static_cast<std::size_t>(t.record_size));
    EXPECT_EQ(field_text(t, 0, rec), c.text);
  }
}

TEST(FieldText, FieldsAreFoundByTheirOffsetsAndBoundsAreChecked) {
  TableHeader t = one_field(kAlpha, 3);
  Field bcd{"B", kBcd, 2, 17};
  Field s{"S", kShort, 2, 2};
  t.fields.push_back(bcd);
  t.fields.push_back(s);
  t.record_size = 3 + 17 + 2;
  EXPECT_EQ(field_offset_in_record(t, 0), 0u);
  EXPECT_EQ(field_offset_in_record(t, 1), 3u);
  EXPECT_EQ(field_offset_in_record(t, 2), 20u);
  const auto rec = from_hex("414200" "c200000000000000000000000000000123" "8007");
  EXPECT_EQ(field_text(t, 2, rec), "7");
  EXPECT_THROW(field_offset_in_record(t, 3), std::out_of_range);
  EXPECT_THROW(field_offset_in_record(t, -1), std::out_of_range);
  EXPECT_THROW(field_text(t, 2, std::span(rec).first(21)), std::out_of_range);
}

TEST(BlockScrambling, EqualsPxlibsAndRoundTrips) {
  std::mt19937 rng(7);
  for (int round = 0; round < 40; ++round) {
    const std::uint32_t key = rng();
    const std::uint32_t block_number = 1 + rng() % 600;  // past 255: only the low byte counts
    const std::size_t size = 1024u * (1 + rng() % 4);
    std::vector<std::uint8_t> plain(size);
    for (auto& b : plain) b = static_cast<std::uint8_t>(rng());
    SCOPED_TRACE("key " + std::to_string(key) + " block " + std::to_string(block_number));

    std::vector<std::uint8_t> ours = plain;
    encrypt_block(ours, key, block_number);
    std::vector<std::uint8_t> theirs(size);
    px_encrypt_db_block(plain.data(), theirs.data(), key, size, block_number);
    EXPECT_EQ(ours, theirs);
    EXPECT_NE(ours, plain);
    decrypt_block(ours, key, block_number);
    EXPECT_EQ(ours, plain);
  }
}

TEST(FirstRecord, ReadsTheBlocksFirstRecordOrNone) {
  TableHeader t = one_field(kAlpha, 4);
  t.block_size = 1024;
  std::vector<std::uint8_t> block(1024, 0xEE);
  const auto put_last = [&](int last) {
    block[4] = static_cast<std::uint8_t>(last & 0xFF);
    block[5] = static_cast<std::uint8_t>((last >> 8) & 0xFF);
  };
  std::copy_n("ABCD", 4, block.begin() + 6);
  put_last(8);  // three records
  EXPECT_EQ(first_record(block, t, 1), (std::vector<std::uint8_t>{'A', 'B', 'C', 'D'}));
  put_last(-4);  // an empty block
  EXPECT_TRUE(first_record(block, t, 1).empty());

  struct Bad {
    int last;
    std::size_t size;
    ErrorKind kind;
  };
  const Bad bad[] = {
      {1016, 1024, ErrorKind::Corrupt},  // one byte too far: 1016 + 4 > 1024 - 6
      {6, 1024, ErrorKind::Corrupt},     // not a whole number of records
      {0, 1000, ErrorKind::Truncated},   // a block shorter than the block size
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.last);
    put_last(b.last);
    try {
      first_record(std::span(block).first(b.size), t, 1);
      ADD_FAILURE() << "accepted";
    } catch (const Error& e) {
      EXPECT_EQ(e.kind(), b.kind) << e.what();
    }
  }
}

TEST(FirstRecord, DecryptsEncryptedBlocksWithTheirNumber) {
  TableHeader t = one_field(kAlpha, 4);
  t.block_size = 2048;
  t.encrypted = true;
  t.encryption_key = 0x0A25E09A;
  std::vector<std::uint8_t> block(2048, 0);
  std::copy_n("WXYZ", 4, block.begin() + 6);
  encrypt_block(block, t.encryption_key, 5);
  EXPECT_EQ(first_record(block, t, 5), (std::vector<std::uint8_t>{'W', 'X', 'Y', 'Z'}));
  EXPECT_NE(first_record(block, t, 6), (std::vector<std::uint8_t>{'W', 'X', 'Y', 'Z'}));
}

TEST(EncodeAlpha, PadsWithNulAndRefusesTooLongValues) {
  std::vector<std::uint8_t> dest(5, 0xAA);
  encode_alpha(dest, "abc");
  EXPECT_EQ(dest, (std::vector<std::uint8_t>{'a', 'b', 'c', 0, 0}));
  encode_alpha(dest, "abcde");
  EXPECT_EQ(dest, (std::vector<std::uint8_t>{'a', 'b', 'c', 'd', 'e'}));
  encode_alpha(dest, "");
  EXPECT_EQ(dest, (std::vector<std::uint8_t>(5, 0)));
  try {
    encode_alpha(dest, "abcdef");
    FAIL() << "accepted";
  } catch (const Error& e) {
    EXPECT_EQ(e.kind(), ErrorKind::Refused);
    EXPECT_EQ(e.detail(), "the value of 6 bytes is longer than the field's 5");
  }
  EXPECT_EQ(dest, (std::vector<std::uint8_t>(5, 0))) << "unchanged on refusal";
}

TEST(BlockOffsets, FollowTheHeaderAndBlockSizes) {
  TableHeader t;
  t.header_size = 359;
  t.block_size = 1024;
  t.first_block = 3;
  EXPECT_EQ(block_file_offset(t, 1), 359u);
  EXPECT_EQ(block_file_offset(t, 4), 359u + 3 * 1024);
  EXPECT_EQ(first_block_file_offset(t), 359u + 2 * 1024);
  EXPECT_EQ(first_record_file_offset(t), 359u + 2 * 1024 + 6);
  t.first_block = 0;
  EXPECT_EQ(first_block_file_offset(t), 0u);
  EXPECT_EQ(first_record_file_offset(t), 0u);
  EXPECT_THROW(block_file_offset(t, 0), std::out_of_range);
}
