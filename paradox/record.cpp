/*
 * Locates data blocks, unscrambles them and turns a record's bytes into text. A block's file
 * position follows from its 1-based number and the table header. The six bytes ahead of the
 * records are scrambled with the rest, so a block must be decrypted before its records can be
 * counted or cut out. Once a record is isolated, a field is found by adding up the widths of the
 * fields before it. Nothing is kept between calls: the results depend on the header and the bytes
 * passed in.
 */
#include "paradox/record.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "paradox/bytes.h"
#include "paradox/field_value.h"

namespace paradox {

using detail::all_zero;
using detail::cut_at_nul;
using detail::fail;

namespace {

// The scrambling of data blocks works on 256-byte chunks with three fixed byte tables: two
// that are mixed into every byte, and a permutation that decides where each byte goes.
constexpr std::array<std::uint8_t, 256> bytes_of(const char (&s)[257]) {
  // The parameter takes exactly 257 characters, 256 table bytes and the literal's closing NUL, so
  // a table with a byte too many or too few does not compile.
  std::array<std::uint8_t, 256> a{};
  for (std::size_t i = 0; i < 256; ++i) a[i] = static_cast<std::uint8_t>(s[i]);
  return a;
}

constexpr std::array<std::uint8_t, 256> kMixA = bytes_of(
    "\xB2\xA5\x0C\xDD\x38\xFE\xCB\x5B\x0C\x23\xEC\x6A\x95\x3E\xD5\x2D"
    "\x2C\xF7\x2D\x30\xEA\x15\x98\xB4\x5F\x82\xD3\xAF\xF4\x4C\x84\x16"
    "\x74\x17\x05\x11\xAC\xDB\x43\x91\x9C\x77\xA0\x38\xBE\xD6\x8F\x25"
    "\xB1\xEE\x6D\x80\x37\x14\xA9\x7A\x57\x38\x6C\x2F\xA6\x4F\x7C\x38"
    "\x71\xD4\x0B\x51\xF6\xB9\x45\x21\x1D\x6C\x4D\x87\x6E\xA7\xE7\x21"
    "\x0D\x85\xF4\xCE\x3A\x81\x6A\x3E\xD7\x32\xA4\x23\xAC\xE9\x01\x91"
    "\xB0\xED\xC7\x46\x12\xAC\x15\x3D\xFF\x1B\x7B\x3B\xBA\xEE\x2C\x2C"
    "\x68\xA6\x62\x60\xED\x5B\x84\x33\x61\x62\x39\x79\xD4\xD2\xEB\x60"
    "\xB8\x25\x1D\xDB\xFF\x3A\x21\x9A\xB0\xC3\xF7\x63\x52\xF5\x22\x94"
    "\xF9\xB4\xB7\xBE\x9F\x54\x3B\xCE\xE1\x3C\x73\xCB\xEA\x2D\x45\x00"
    "\x9D\xC2\x78\xE7\x96\x0F\x14\x3A\xA4\xDC\x01\x64\x8D\xD6\x59\x4E"
    "\x39\x0F\x15\x7D\xF0\x8C\x8A\xC5\x78\x03\x4A\xE8\xFB\xEF\x18\xB4"
    "\x52\x31\x79\xD0\x8E\xAA\xC3\xC6\xCE\xED\xE9\x42\x5A\xD6\x2D\x06"
    "\xC7\x9A\xB1\x38\x62\xD9\x7E\x61\x74\xD2\x46\xDE\xCB\x2B\x0C\x59"
    "\x0B\x64\x9D\x1C\x4F\xB2\x06\x91\x9B\x63\xB5\xB2\xA9\xFD\xAD\x5A"
    "\x38\xF9\x13\x6E\x9D\x2D\x4B\x02\xF9\x13\x6F\x50\xCB\x21\x09\xFA");
constexpr std::array<std::uint8_t, 256> kMixB = bytes_of(
    "\x61\xA7\x79\x02\x37\x34\x6F\x81\x01\xC2\xB2\xB3\xD6\x4D\x3E\x03"
    "\x06\x60\x98\x44\x46\x68\x1C\xEB\x10\x4A\x5B\xAE\x22\x48\x24\x42"
    "\x9F\x55\x90\xC1\x7D\x2F\x6C\x41\x4E\x82\x56\xD8\x1E\x32\x28\xC6"
    "\xED\xBC\x3C\x3A\xE9\x87\x3B\x8F\x86\x08\xA3\xFB\xA4\x62\x99\xFF"
    "\x59\xB9\xDE\x2D\x58\x93\x1B\xB1\x76\x2B\xAA\xD9\x2A\xAC\xCA\xF9"
    "\xE0\xB7\x05\x11\x77\xA9\x8E\xEF\xB5\xBB\x26\xEA\x8D\x18\x9B\xFE"
    "\xC7\xF8\x5A\x83\xFD\x2E\x6B\x84\x33\xFA\x69\xD4\x74\xBF\xCB\xC4"
    "\x19\x96\x3F\xE5\x25\xF2\xA5\xD5\x95\xF3\xA0\x39\xDC\xE4\xA1\x7F"
    "\x7B\x49\x7A\xF1\xEE\xF7\x75\x09\x91\x67\x97\x38\xD3\x89\x47\x31"
    "\x1F\x2C\x0E\xCE\x20\xCC\x9C\x23\x17\x92\x0F\xF4\x13\x64\x71\xC8"
    "\xCD\x3D\xB4\xCF\xE1\x50\x52\xAF\x6D\x27\xB6\x94\x30\x04\x8C\x53"
    "\x4B\xD2\x4F\x21\x29\x6A\x1A\xEC\x5C\x7E\x51\x9A\x0D\x85\xE6\x1D"
    "\xC5\x88\xA8\xDD\x9E\xF6\x5F\xDA\xBD\x6E\x9D\x54\xDB\x5E\xC0\x80"
    "\x5D\xB8\x40\x63\x15\x12\xA2\x0C\x07\xAD\x70\x14\x72\x16\xD0\xA6"
    "\x65\x35\xBA\xE7\xAB\xFC\xC3\xC9\xBE\x0B\xB0\xF5\x45\xE2\x4C\x73"
    "\x0A\x36\x78\x43\x8B\x8A\xF0\x66\xD1\x00\xDF\x7C\xE3\xE8\x57\xD7");
// Each value from 0 to 255 must occur exactly once. A repeated value would send two bytes of a
// chunk to one position, and the block could not be restored.
constexpr std::array<std::uint8_t, 256> kPlace = bytes_of(
    "\xF9\x08\x03\x0F\xAD\x52\x10\xD8\x39\x87\xF0\xE9\xD7\xBC\x92\x9A"
    "\x18\x53\xD5\x9C\xDB\xD4\xDD\x98\x5D\x70\xB6\x46\x16\xBF\x2C\x90"
    "\x94\xB3\x1C\x97\x1E\x74\x5A\xA9\x2E\xB4\x4C\x49\x91\x43\x65\x25"
    "\xAC\x8F\x2D\x68\x05\xE1\xF1\x04\x8B\x7B\x33\x36\x32\xA1\x0E\x72"
    "\xD2\x27\x1F\xF3\x13\xEC\x14\x8E\x1D\x81\x19\xB0\xEE\x0D\x28\xB2"
    "\xA5\xBA\xA6\xAF\xCB\x21\x2A\xFE\x44\x40\x62\x1A\xB8\xD0\xCD\xC6"
    "\x11\x00\x3D\xD3\x9D\xE0\xF7\x89\x15\x6A\xB5\x66\x26\xA8\xC9\x06"
    "\xDA\x9E\xDC\xEF\x6C\x86\x48\x54\xF2\x02\x82\x80\xFB\x24\xB9\x7F"
    "\xCF\x07\x29\x63\x67\xBD\x38\x35\xC1\x8D\xF5\xF4\xAE\x5C\x56\x37"
    "\x22\x88\x99\x45\xAB\x78\x71\x8A\x12\x3E\xBB\x5E\x96\xCA\xC4\x20"
    "\x7A\x7E\xD6\x3A\x3C\x76\xDF\x01\xC2\x55\x4A\xE4\x4D\xD9\x1B\xA7"
    "\xEA\x47\x0A\x0B\xA2\x58\xAA\x51\xD1\x41\xE2\x59\x31\xC8\xE8\x6D"
    "\xCE\x23\x09\xE6\x6F\xC0\x2F\x60\x9F\xE7\x4E\x6E\x95\xA0\x93\xA3"
    "\xDE\xF8\xB1\x8C\x6B\x77\x0C\xFF\x2B\x4B\xC7\xCC\x7C\xC3\x42\xFA"
    "\x50\xA4\xED\xFC\x7D\x73\xBE\xE3\xFD\x34\x5B\x17\xB7\x30\x84\x57"
    "\xF6\x83\x75\x79\x9B\xEB\xC5\x85\x61\x4F\x69\x3B\xE5\x64\x5F\x3F");

// Byte `x` of a plain chunk goes to position place(x) of the scrambled chunk, mixed with
// three table bytes chosen by the key's low two bytes, the chunk index and the block number.
struct ChunkKey {
  std::uint8_t key_low, key_high, chunk, block;
  // The cast wraps modulo 256, so the shifted positions stay distinct. With x = 1 the table gives
  // 8; for block 9 that is 8 - 9 = -1, which becomes position 255.
  std::uint8_t place(unsigned x) const { return static_cast<std::uint8_t>(kPlace[x] - block); }
  // The mask depends on the two positions and the key, never on the data, so both directions
  // compute the same mask and a second XOR cancels the first.
  std::uint8_t mask(unsigned x, unsigned y) const {
    return static_cast<std::uint8_t>(kMixA[(x + key_low) & 0xFF] ^ kMixB[(y + key_high) & 0xFF] ^ kPlace[(y + chunk) & 0xFF]);
  }
};

void scramble(std::span<std::uint8_t> block, std::uint32_t key, std::uint32_t block_number, bool forward) {
  const std::size_t chunks = block.size() / 256;
  // Bytes change places within the chunk, so the result is built here: writing straight into the
  // chunk would overwrite bytes not read yet. It needs no initial value because the 256 distinct
  // positions fill it completely.
  std::array<std::uint8_t, 256> out;
  for (std::size_t c = 0; c < chunks; ++c) {
    // Just the low 16 bits of the key take part, and the chunk index and block number are cut to
    // one byte: blocks 1 and 257 are scrambled alike.
    const ChunkKey k{static_cast<std::uint8_t>(key & 0xFF), static_cast<std::uint8_t>((key >> 8) & 0xFF),
                     static_cast<std::uint8_t>(c & 0xFF), static_cast<std::uint8_t>(block_number & 0xFF)};
    std::uint8_t* chunk = block.data() + c * 256;
    for (unsigned x = 0; x < 256; ++x) {
      const unsigned y = k.place(x);
      // x is the plain position and y the scrambled one in both directions; decrypting reads from
      // y and writes to x with the same mask.
      if (forward) out[y] = chunk[x] ^ k.mask(x, y);
      else out[x] = chunk[y] ^ k.mask(x, y);
    }
    std::memcpy(chunk, out.data(), 256);
  }
}

// The shortest digits that read back to the same double, without an exponent.
std::string shortest(double v) {
  char buf[400];  // the longest fixed form of a double has under 330 characters
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  if (res.ec != std::errc()) res = std::to_chars(buf, buf + sizeof buf, v);
  // to_chars writes no closing NUL, so the end of the text must come from res.ptr.
  return std::string(buf, res.ptr);
}

std::string date_text(std::int64_t day) {
  const CivilDate c = civil_from_days(day);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02d/%02d/%04d", c.month, c.day, static_cast<int>(c.year));
  return buf;
}

// Fractions of a second are dropped, and hours are not reduced to a day. 3723999 ms gives 3723 s,
// hence "01:02:03".
std::string time_text(std::int64_t ms) {
  const std::int64_t s = ms / 1000;
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", static_cast<int>(s / 3600), static_cast<int>((s / 60) % 60),
                static_cast<int>(s % 60));
  return buf;
}

}  // namespace

void encrypt_block(std::span<std::uint8_t> block, std::uint32_t key, std::uint32_t block_number) {
  scramble(block, key, block_number, true);
}

void decrypt_block(std::span<std::uint8_t> block, std::uint32_t key, std::uint32_t block_number) {
  scramble(block, key, block_number, false);
}

std::uint64_t block_file_offset(const TableHeader& t, int block_number) {
  if (block_number < 1) throw std::out_of_range("block numbers start at 1");
  // Both factors are widened before multiplying, so an offset beyond the range of int does not
  // overflow. With a header of 2048 bytes and blocks of 4096, block 3 starts at 2048 + 2 * 4096 =
  // 10240.
  return static_cast<std::uint64_t>(t.header_size) +
         static_cast<std::uint64_t>(block_number - 1) * static_cast<std::uint64_t>(t.block_size);
}

std::uint64_t first_block_file_offset(const TableHeader& t) {
  return t.first_block < 1 ? 0 : block_file_offset(t, t.first_block);
}

std::uint64_t first_record_file_offset(const TableHeader& t) {
  // The test is repeated here so that a table without blocks gives 0 and not 0 + 6.
  return t.first_block < 1 ? 0 : first_block_file_offset(t) + 6;
}

std::size_t field_offset_in_record(const TableHeader& t, int field) {
  if (field < 0 || static_cast<std::size_t>(field) >= t.fields.size()) {
    throw std::out_of_range("field " + std::to_string(field) + " is outside the table's " + std::to_string(t.fields.size()));
  }
  // With widths of 10, 4 and 8 bytes, field 2 starts at 14; field 0 starts at 0 because the loop
  // does not run.
  std::size_t offset = 0;
  for (int i = 0; i < field; ++i) offset += static_cast<std::size_t>(t.fields[i].record_bytes);
  return offset;
}

int records_in_block(std::span<const std::uint8_t> block, const TableHeader& t, int block_number, const std::string& file) {
  // The offset is a signed 16-bit little-endian number, counted from the end of the six-byte
  // header to the start of the last record. A negative value marks an empty block, while 0 means
  // one record.
  const int last = static_cast<std::int16_t>(block[4] | (block[5] << 8));
  if (last < 0) return 0;
  // The record size is tested first, which also keeps the remainder from dividing by zero. For
  // blocks of 2048 bytes and records of 100, the limit is 1942, so 1900 is the highest valid
  // offset and gives 20 records.
  if (t.record_size <= 0 || last > t.block_size - 6 - t.record_size || last % t.record_size != 0) {
    fail(ErrorKind::Corrupt, file, "data block " + std::to_string(block_number) + " gives the impossible last-record offset " +
                                       std::to_string(last) + " for records of " + std::to_string(t.record_size) + " bytes");
  }
  return last / t.record_size + 1;
}

std::vector<std::uint8_t> first_record(std::span<const std::uint8_t> block, const TableHeader& t, std::uint32_t block_number) {
  if (t.block_size <= 6 || block.size() < static_cast<std::size_t>(t.block_size)) {
    fail(ErrorKind::Truncated, "", "data block " + std::to_string(block_number) + " has " + std::to_string(block.size()) +
                                       " of its " + std::to_string(t.block_size) + " bytes");
  }
  // Decryption works in place, so it is done on a copy and the caller's bytes stay as read. Input
  // beyond block_size is left out.
  std::vector<std::uint8_t> copy(block.begin(), block.begin() + t.block_size);
  if (t.encrypted) decrypt_block(copy, t.encryption_key, block_number);
  if (records_in_block(copy, t, static_cast<int>(block_number), "") == 0) return {};
  // A count of at least one means records_in_block has checked that a whole record fits behind the
  // header, so this range stays inside the copy.
  return std::vector<std::uint8_t>(copy.begin() + 6, copy.begin() + 6 + t.record_size);
}

std::string field_text(const TableHeader& t, int field, std::span<const std::uint8_t> record) {
  const std::size_t offset = field_offset_in_record(t, field);
  const Field& f = t.fields[static_cast<std::size_t>(field)];
  if (record.size() < offset + static_cast<std::size_t>(f.record_bytes)) {
    throw std::out_of_range("the record of " + std::to_string(record.size()) + " bytes does not hold field " +
                            std::to_string(field));
  }
  const auto v = record.subspan(offset, static_cast<std::size_t>(f.record_bytes));
  // These types are settled before the blank test below because they need no number decoding. The
  // memo cases leave out the last ten bytes of the field, so its width must be at least ten.
  switch (f.type) {
    case kAlpha: return cut_at_nul(v);
    case kMemo:
    case kFormattedMemo: return cut_at_nul(v.first(v.size() - 10));
    case kBinary: case kOle: case kGraphic: case kBytes: return "";
    default: break;
  }
  // A value whose bytes are all zero is blank and must be caught before decoding, or it would come
  // out as a number, a date or "False".
  if (all_zero(v)) return "";
  switch (f.type) {
    case kShort:
    case kLong:
    case kAutoIncrement: return std::to_string(stored_integer(v));
    case kNumber:
    case kMoney: return shortest(stored_real(v));
    // The top bit is ignored: 0x81 gives "True" and 0x80 "False". A zero byte was already returned
    // as blank.
    case kLogical: return (v[0] & 0x7F) != 0 ? "True" : "False";
    case kDate: return date_text(stored_integer(v));
    case kTime: return time_text(stored_integer(v));
    case kTimestamp: {
      const double ms = stored_real(v);
      // Converting a NaN, an infinity or a value outside the range of int64 to an integer is
      // undefined in C++, so this check must stay ahead of the cast.
      if (!std::isfinite(ms) || ms < 0 || ms > 1e17) return "";
      const auto total = static_cast<std::int64_t>(ms);
      // A day has 86400000 ms. A total of 90061000 splits into day 1 and 3661000 ms, which prints
      // as "01:01:01".
      return date_text(total / 86400000) + " " + time_text(total % 86400000);
    }
    case kBcd: return bcd_text(v, f.size_byte, BadBcdDigit::Question);
    default: return "";
  }
}

void encode_alpha(std::span<std::uint8_t> dest, std::string_view bytes) {
  // The check comes before any write, so a refused value leaves the field unchanged, and the
  // subtraction below cannot wrap. A value of exactly the field's width fits and leaves no NUL
  // behind it.
  if (bytes.size() > dest.size()) {
    fail(ErrorKind::Refused, "", "the value of " + std::to_string(bytes.size()) + " bytes is longer than the field's " +
                                     std::to_string(dest.size()));
  }
  std::memcpy(dest.data(), bytes.data(), bytes.size());
  std::memset(dest.data() + bytes.size(), 0, dest.size() - bytes.size());
}

}  // namespace paradox
