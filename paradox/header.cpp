/*
 * Turns the leading bytes of a Paradox file into a checked header, throwing through fail as soon
 * as a value contradicts another. read_raw_header does the work common to tables and index files:
 * it turns away foreign formats, decodes the fixed part, then the extension where there is one,
 * then the field types and sizes. The result is a RawHeader that the later steps share;
 * read_field_names fills in its names, and needs the field list and string limit already set.
 * parse_table_header runs these steps for a table and copies the outcome into a TableHeader.
 */
#include "paradox/header.h"

#include <algorithm>
#include <cstring>

#include "paradox/header_detail.h"

namespace paradox {

using detail::ByteReader;
using detail::fail;
using detail::FileRole;
using detail::hex;
using detail::RawHeader;

// The '\0' result doubles as the test for an unknown type: read_raw_header refuses such a field,
// and describe prints its hex code instead. A type added here also needs its size rule in
// read_raw_header, or it is checked as a blob.
char type_letter(std::uint8_t type) noexcept {
  switch (type) {
    case kAlpha: return 'A';
    case kDate: return 'D';
    case kShort: return 'S';
    case kLong: return 'I';
    case kMoney: return '$';
    case kNumber: return 'N';
    case kLogical: return 'L';
    case kMemo: return 'M';
    case kBinary: return 'B';
    case kFormattedMemo: return 'F';
    case kOle: return 'O';
    case kGraphic: return 'G';
    case kTime: return 'T';
    case kTimestamp: return '@';
    case kAutoIncrement: return '+';
    case kBcd: return '#';
    case kBytes: return 'Y';
    default: return '\0';
  }
}

bool is_blob_type(std::uint8_t type) noexcept {
  return type == kMemo || type == kBinary || type == kFormattedMemo || type == kOle || type == kGraphic;
}

// The size is the little-endian 16-bit value at offset 2, so bytes 00 08 there give 2048. Nothing
// is judged here: a stored size too small for a header is only raised to 4, and read_raw_header
// refuses it later.
std::size_t header_bytes_needed(std::span<const std::uint8_t> first_bytes) noexcept {
  if (first_bytes.size() < 4) return 4;
  std::size_t stored = static_cast<std::size_t>(first_bytes[2]) | (static_cast<std::size_t>(first_bytes[3]) << 8);
  return std::max<std::size_t>(stored, 4);
}

namespace detail {

namespace {

// These two sizes are also the two places where the field list can begin: offset 88 without the
// extension, 120 with it.
constexpr std::size_t kFixedHeader = 0x58;
constexpr std::size_t kExtendedHeader = 0x78;
// This value in the old encryption slot means that the key itself is in the extension.
constexpr std::uint32_t kEncryptionMarker = 0xFF00FF00u;

// The in-record size a fixed-size type must declare, 0 for the variable ones.
int fixed_size(std::uint8_t type) {
  switch (type) {
    case kDate: case kLong: case kTime: case kAutoIncrement: return 4;
    case kShort: return 2;
    case kMoney: case kNumber: case kTimestamp: return 8;
    case kLogical: return 1;
    // Zero sends the type to the range checks in read_raw_header, which differ for alpha and
    // bytes, BCD and blobs.
    default: return 0;
  }
}

const char* file_type_kind(int type) {
  switch (type) {
    case 0: return "a keyed Paradox table";
    case 1: return "a Paradox primary index file (.PX)";
    case 2: return "an unkeyed Paradox table";
    case 3: case 5: return "a Paradox secondary index file (.Xnn)";
    case 4: return "a Paradox secondary index tree file (.Ynn)";
    case 6: case 8: return "a Paradox composite secondary index file (.XGn)";
    case 7: return "a Paradox composite secondary index tree file (.YGn)";
    default: return "an unknown kind of file";
  }
}

// Types 4 and 7, the index tree files, are accepted for no role, so they are refused whatever the
// caller expects.
bool role_accepts(FileRole role, int type) {
  switch (role) {
    case FileRole::Table: return type == 0 || type == 2;
    case FileRole::PrimaryIndex: return type == 1;
    case FileRole::SecondaryIndex: return type == 3 || type == 5 || type == 6 || type == 8;
  }
  return false;
}

const char* role_name(FileRole role) {
  switch (role) {
    case FileRole::Table: return "a table";
    case FileRole::PrimaryIndex: return "a primary index";
    case FileRole::SecondaryIndex: return "a secondary index";
  }
  return "";
}

// The length is passed in because a magic may include a NUL, as the 16 bytes of the SQLite one do
// with their terminator.
bool starts_with(std::span<const std::uint8_t> b, const char* magic, std::size_t n) {
  return b.size() >= n && std::memcmp(b.data(), magic, n) == 0;
}

// A dBase file starts with a version byte and a last-update date (YY MM DD).
bool looks_like_dbase(std::span<const std::uint8_t> b) {
  static constexpr std::uint8_t kVersions[] = {0x02, 0x03, 0x04, 0x05, 0x07, 0x30, 0x31, 0x32, 0x43,
                                               0x63, 0x83, 0x8B, 0x8E, 0xB3, 0xCB, 0xE5, 0xF5, 0xFB};
  // Keeps the reads of bytes 0 to 9 below inside the span.
  if (b.size() < 32) return false;
  if (std::find(std::begin(kVersions), std::end(kVersions), b[0]) == std::end(kVersions)) return false;
  const unsigned month = b[2], day = b[3];
  const unsigned header_len = b[8] | (b[9] << 8);
  // The version byte alone proves little, so the date must be plausible and the header must hold
  // at least its 32 fixed bytes and a terminator.
  return month >= 1 && month <= 12 && day >= 1 && day <= 31 && header_len >= 32 + 1;
}

// Called only once a plausibility check has failed, so the dBase test never rejects a file by
// itself; it just replaces `why` with a more telling reason.
[[noreturn]] void refuse_foreign(std::span<const std::uint8_t> b, const std::string& file, const std::string& why) {
  if (looks_like_dbase(b)) {
    char date[16];
    // dBase counts years from 1900, so a year byte of 124 prints as 24.
    std::snprintf(date, sizeof date, "%02u-%02u-%02u", b[1] % 100u, b[2], b[3]);
    fail(ErrorKind::NotParadox, file,
         "not a Paradox file: a dBase table (signature " + hex(b[0]) + ", last updated " + date + ")");
  }
  fail(ErrorKind::NotParadox, file, "not a Paradox file: " + why);
}

}  // namespace

// The marker counts only when the extension was read; otherwise encryption_new is still 0 and the
// old value is returned as it stands. encrypted() relies on this result, so a marker with a zero
// new key means not encrypted.
std::uint32_t RawHeader::encryption_key() const noexcept {
  if (extension && encryption_old == kEncryptionMarker) return encryption_new;
  return encryption_old;
}

std::string level_name(int version_id) {
  if (version_id == 3) return "3.0";
  if (version_id == 4) return "3.5";
  if (version_id >= 5 && version_id <= 9) return "4.x";
  if (version_id == 10 || version_id == 11) return "5.x";
  if (version_id == 12) return "7.x";
  return "";
}

// The size byte of a BCD field holds its decimals, not its width. For the other types it is the
// width, blobs included, since theirs already counts the leader plus 10.
int record_bytes_for(std::uint8_t type, std::uint8_t size_byte) noexcept {
  return type == kBcd ? 17 : size_byte;
}

// An alpha field of size 30 gives "A30". The size shown is the stored byte, so a BCD field shows
// its decimals and not 17.
std::string describe(const Field& f) {
  std::string s;
  const char letter = f.letter();
  s += letter ? std::string(1, letter) : hex(f.type);
  s += std::to_string(f.size_byte);
  return s;
}

// The order of the checks decides which error a bad file gets: foreign formats first, then wrong
// kind, truncation, version and contradictions. On return the field names are still empty, and
// `bytes` is known to hold the whole header.
RawHeader read_raw_header(std::span<const std::uint8_t> bytes, const std::string& file, FileRole role) {
  if (bytes.empty()) fail(ErrorKind::NotParadox, file, "not a Paradox file: the file is empty");
  if (starts_with(bytes, "SQLite format 3", 16)) fail(ErrorKind::NotParadox, file, "not a Paradox file: an SQLite 3 database");
  if (starts_with(bytes, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8))
    fail(ErrorKind::NotParadox, file, "not a Paradox file: an OLE2 compound file (such as a Thumbs.db thumbnail cache)");

  const ByteReader whole(bytes, file);
  // Plausibility of the first bytes, before anything else is believed.
  if (bytes.size() >= 2 && whole.u16(0, "record size") == 0) refuse_foreign(bytes, file, "its record size is 0");
  if (bytes.size() >= 4 && whole.u16(2, "header size") < kFixedHeader)
    refuse_foreign(bytes, file, "its header size " + std::to_string(whole.u16(2, "header size")) + " is below 88 bytes");
  if (bytes.size() >= 5 && bytes[4] > 8) refuse_foreign(bytes, file, "unknown file type " + std::to_string(bytes[4]));
  if (bytes.size() >= 6 && (bytes[5] < 1 || bytes[5] > 32))
    refuse_foreign(bytes, file, "block size code " + std::to_string(bytes[5]) + " is outside 1..32");
  // Comes after the range check on the type, so an index file opened as a table is named as such
  // in the message.
  if (bytes.size() >= 5 && !role_accepts(role, bytes[4])) {
    fail(ErrorKind::NotParadox, file,
         std::string("file type ") + std::to_string(bytes[4]) + " is " + file_type_kind(bytes[4]) + ", not " + role_name(role));
  }
  if (bytes.size() < kFixedHeader) {
    fail(ErrorKind::Truncated, file,
         "the file has " + std::to_string(bytes.size()) + " bytes, fewer than the 88 of a Paradox header");
  }

  RawHeader h;
  h.record_size = whole.u16(0x00, "record size");
  h.header_size = whole.u16(0x02, "header size");
  h.file_type = whole.u8(0x04, "file type");
  // The stored code counts units of 1024 bytes: code 4 gives 4096.
  h.block_size = whole.u8(0x05, "block size") * 1024;
  h.num_records = whole.u32(0x06, "record count");
  h.blocks_in_file = whole.u16(0x0C, "block count");
  h.first_block = whole.u16(0x0E, "first block");
  h.last_block = whole.u16(0x10, "last block");
  h.modified1 = whole.u8(0x14, "modified flags");
  h.index_field_number = whole.u8(0x15, "index field number");
  h.root_block = whole.u16(0x1E, "root block");
  h.levels = whole.u8(0x20, "index levels");
  // Read as signed, so a stored FFFF becomes -1 and fails the range check below.
  h.num_fields = whole.i16(0x21, "field count");
  h.key_fields = whole.i16(0x23, "key field count");
  h.encryption_old = whole.u32(0x25, "encryption");
  h.modified2 = whole.u8(0x2A, "modified flags");
  h.val_sync = whole.u8(0x2E, "change count");
  h.write_protected = whole.u8(0x38, "write protection") != 0;
  h.version_id = whole.u8(0x39, "version id");
  h.auto_increment = whole.u32(0x49, "auto-increment value");
  h.real_header_size = whole.u16(0x51, "real header size");
  h.flags55 = whole.u8(0x55, "index flags");

  if (h.version_id < 3 || h.version_id > 12) {
    fail(ErrorKind::Unsupported, file,
         "version id " + std::to_string(h.version_id) + " is no Paradox level this reader knows (3..12: levels 3.0 to 7)");
  }
  if (bytes.size() < static_cast<std::size_t>(h.header_size)) {
    fail(ErrorKind::Truncated, file,
         "the file has " + std::to_string(bytes.size()) + " bytes, fewer than its header size " + std::to_string(h.header_size));
  }
  // Later reads are confined to the header, so a bad offset cannot pick up bytes from the data
  // blocks.
  const ByteReader r = whole.first(h.header_size);

  if (h.real_header_size > h.header_size) {
    fail(ErrorKind::Corrupt, file,
         "the used header size " + std::to_string(h.real_header_size) + " exceeds the header size " + std::to_string(h.header_size));
  }
  // Level 3.0 files store 0 as the used size; the whole header is then the limit for strings.
  h.string_limit = h.real_header_size != 0 ? h.real_header_size : h.header_size;
  // Six bytes of each block are not available to records, so a 1024-byte block takes a record of
  // at most 1018. parse_table_header uses the same 6 for its capacity check.
  if (h.record_size > h.block_size - 6) {
    fail(ErrorKind::Corrupt, file,
         "a record of " + std::to_string(h.record_size) + " bytes does not fit in a block of " + std::to_string(h.block_size));
  }

  // A primary index has no extension at any level, so its field list starts at 0x58 even for
  // version 5 and up.
  h.extension = h.version_id >= 5 && role != FileRole::PrimaryIndex;
  if (h.extension) {
    if (h.header_size < static_cast<int>(kExtendedHeader)) {
      fail(ErrorKind::Corrupt, file, "header size " + std::to_string(h.header_size) + " leaves no room for the level-4+ header extension");
    }
    h.encryption_new = r.u32(0x5C, "encryption");
    // Offsets in the extension are relative to 0x58 and made absolute here: a stored 0x40 becomes
    // 0x98.
    h.field_numbers_offset = 0x58 + r.u16(0x66, "field-number array offset");
    const int name_rel = r.u16(0x68, "index name offset");
    // A stored 0 must stay 0, because parse_secondary_index takes it to mean that there is no
    // name.
    h.index_name_offset = name_rel != 0 ? 0x58 + name_rel : 0;
    h.codepage = r.u16(0x6A, "code page");
    h.sort_order_offset = 0x58 + r.u16(0x6E, "sort order offset");
    h.field_info_offset = kExtendedHeader;
  } else {
    h.field_info_offset = kFixedHeader;
  }

  const int max_fields = 255;
  const int min_fields = role == FileRole::SecondaryIndex ? 2 : 1;  // an index file has its key and a pointer
  if (h.num_fields < min_fields || h.num_fields > max_fields) {
    fail(ErrorKind::Corrupt, file, "field count " + std::to_string(h.num_fields) + " is outside " +
                                       std::to_string(min_fields) + ".." + std::to_string(max_fields));
  }
  if (h.key_fields < 0 || h.key_fields > h.num_fields) {
    fail(ErrorKind::Corrupt, file, "key field count " + std::to_string(h.key_fields) + " is outside 0.." + std::to_string(h.num_fields));
  }

  // Each field takes two bytes, type then size: ten fields after the extension end at 120 + 20 =
  // 140. Checking the end first means the loop never starts on a list that does not fit.
  const std::size_t info_end = h.field_info_offset + 2 * static_cast<std::size_t>(h.num_fields);
  if (info_end > static_cast<std::size_t>(h.header_size)) {
    fail(ErrorKind::Corrupt, file,
         "the field list of " + std::to_string(h.num_fields) + " fields runs past the header size " + std::to_string(h.header_size));
  }
  h.fields.reserve(h.num_fields);
  int sum = 0;
  for (int i = 0; i < h.num_fields; ++i) {
    Field f;
    f.type = r.u8(h.field_info_offset + 2 * i, "field type");
    f.size_byte = r.u8(h.field_info_offset + 2 * i + 1, "field size");
    const std::string which = "field " + std::to_string(i + 1);
    if (type_letter(f.type) == '\0') {
      fail(ErrorKind::Unsupported, file, which + " has the unknown type code " + hex(f.type));
    }
    const int fixed = fixed_size(f.type);
    // Fixed-size types must declare exactly their size, alpha and bytes at least 1. For BCD the
    // byte is a count of decimals, so 0 is allowed.
    bool size_ok;
    if (fixed != 0) size_ok = f.size_byte == fixed;
    else if (f.type == kAlpha || f.type == kBytes) size_ok = f.size_byte >= 1;
    else if (f.type == kBcd) size_ok = f.size_byte <= 32;
    else size_ok = f.size_byte >= 10 && f.size_byte <= 250;  // blobs: leader 0..240 plus 10
    if (!size_ok) {
      fail(ErrorKind::Corrupt, file, which + " of type " + std::string(1, type_letter(f.type)) + " has the impossible size " +
                                         std::to_string(f.size_byte));
    }
    f.record_bytes = record_bytes_for(f.type, f.size_byte);
    sum += f.record_bytes;
    h.fields.push_back(std::move(f));
  }
  // Records of a primary index carry 6 bytes beyond the listed key fields: a key of 4 + 10 bytes
  // makes a record of 20. A secondary index lists all its fields, so nothing is added.
  const int expected = sum + (role == FileRole::PrimaryIndex ? 6 : 0);
  if (expected != h.record_size) {
    fail(ErrorKind::Corrupt, file,
         "the field sizes add up to " + std::to_string(expected) + " bytes, the header gives the record size " +
             std::to_string(h.record_size));
  }
  return h;
}

// Needs a RawHeader from read_raw_header, whose field count, version and string limit it uses.
std::size_t read_field_names(const ByteReader& r, RawHeader& h) {
  const std::size_t n = h.fields.size();
  const std::size_t name_area = h.version_id >= 12 ? 261 : 79;
  // The names have no stored offset, so their start is computed from what precedes them. Three
  // fields with the extension give 120 + 6 + 4 + 12 + 79 = 221, or 403 at version 12, where the
  // name area is 261 bytes.
  std::size_t offset = h.field_info_offset + 2 * n + 4 + 4 * n + name_area;
  for (std::size_t i = 0; i < n; ++i) {
    std::size_t next = 0;
    h.fields[i].name = r.cstring(offset, h.string_limit, "the name of a field", next);
    if (h.fields[i].name.empty()) {
      fail(ErrorKind::Corrupt, r.file(), "field " + std::to_string(i + 1) + " has an empty name");
    }
    // Names vary in length and lie back to back, so each starts where the one before ended; they
    // can only be read in order.
    offset = next;
  }
  return offset;
}

std::vector<int> read_field_numbers(const ByteReader& r, const RawHeader& h) {
  const std::size_t n = h.fields.size();
  const std::size_t at = static_cast<std::size_t>(h.field_numbers_offset);
  // The array must end within the used part of the header, a tighter bound than the reader's own
  // when the used size is smaller.
  if (at + 2 * n > h.string_limit) {
    fail(ErrorKind::Corrupt, r.file(), "the field-number array at offset " + std::to_string(at) + " runs past the used header (" +
                                           std::to_string(h.string_limit) + " bytes)");
  }
  std::vector<int> numbers;
  numbers.reserve(n);
  // Values are returned as stored, high bit included: parse_secondary_index takes 0x8000 as the
  // descending flag and the rest as the field number.
  for (std::size_t i = 0; i < n; ++i) numbers.push_back(r.u16(at + 2 * i, "field-number array"));
  return numbers;
}

std::string read_header_string(const ByteReader& r, const RawHeader& h, std::size_t offset, const char* what) {
  std::size_t next = 0;
  return r.cstring(offset, h.string_limit, what, next);
}

}  // namespace detail

TableHeader parse_table_header(std::span<const std::uint8_t> bytes, const std::string& file) {
  RawHeader h = detail::read_raw_header(bytes, file, FileRole::Table);
  // read_raw_header has already refused a span shorter than header_size, which first() requires.
  const ByteReader r(bytes.first(static_cast<std::size_t>(h.header_size)), file);
  detail::read_field_names(r, h);

  // The file type and the key count state the same fact twice, so a disagreement in either
  // direction is treated as corruption.
  if (h.file_type == 0 && h.key_fields == 0) fail(ErrorKind::Corrupt, file, "a keyed table (file type 0) with no key fields");
  if (h.file_type == 2 && h.key_fields != 0) {
    fail(ErrorKind::Corrupt, file, "an unkeyed table (file type 2) with " + std::to_string(h.key_fields) + " key fields");
  }

  TableHeader t;
  t.file_type = h.file_type;
  t.version_id = h.version_id;
  t.level = detail::level_name(h.version_id);
  t.header_size = h.header_size;
  t.real_header_size = h.real_header_size;
  t.block_size = h.block_size;
  t.record_size = h.record_size;
  t.num_records = h.num_records;
  t.blocks_in_file = h.blocks_in_file;
  t.first_block = h.first_block;
  t.last_block = h.last_block;
  t.key_fields = h.key_fields;
  t.encrypted = h.encrypted();
  t.encryption_key = h.encryption_key();
  t.write_protected = h.write_protected;
  t.rebuild_required = h.modified1 != 0 || h.modified2 != 0;
  // The stored value is unsigned 32-bit and the target is an int, so larger values are capped at
  // 2147483647 instead of turning negative.
  t.auto_increment = static_cast<int>(std::min<std::uint32_t>(h.auto_increment, 0x7FFFFFFF));
  t.val_sync = static_cast<std::uint8_t>(h.val_sync);
  if (h.extension) {
    t.codepage = h.codepage;
    // Called for its bounds check alone; a table's field numbers are not kept.
    detail::read_field_numbers(r, h);
    t.sort_order = detail::read_header_string(r, h, h.sort_order_offset, "the sort-order name");
  }

  // An empty table may have no first block, so these checks apply only when there are records.
  // Block numbers start at 1.
  if (t.num_records > 0) {
    if (t.first_block < 1 || t.first_block > t.blocks_in_file) {
      fail(ErrorKind::Corrupt, file,
           "the table has " + std::to_string(t.num_records) + " records but its first block " + std::to_string(t.first_block) +
               " is outside the " + std::to_string(t.blocks_in_file) + " blocks of the file");
    }
    // Records do not span blocks, so the division rounds down: 4096-byte blocks with 100-byte
    // records hold 40 each, and five blocks at most 200. The divisor is not 0, because
    // read_raw_header refuses that record size.
    const std::uint64_t per_block = static_cast<std::uint64_t>(t.block_size - 6) / static_cast<std::uint64_t>(t.record_size);
    if (t.num_records > per_block * static_cast<std::uint64_t>(t.blocks_in_file)) {
      fail(ErrorKind::Corrupt, file,
           std::to_string(t.num_records) + " records cannot fit in " + std::to_string(t.blocks_in_file) + " blocks of " +
               std::to_string(per_block) + " records");
    }
  }
  // The fields are moved out last, since the steps above still take their count from h.fields.
  t.fields = std::move(h.fields);
  return t;
}

}  // namespace paradox
