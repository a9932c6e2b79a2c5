// The header of a Paradox data file (.DB), parsed from bytes.
//
// Levels 3.0, 3.5, 4.x, 5.x and 7.x are read; file types 0 (keyed) and 2 (unkeyed). The header
// of the index files (.PX, .Xnn, .XGn) shares most of this layout; index.h reads those.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace paradox {

// Field type codes as stored in the field info array.
enum FieldTypeCode : std::uint8_t {
  kAlpha = 0x01,
  kDate = 0x02,
  kShort = 0x03,
  kLong = 0x04,
  kMoney = 0x05,
  kNumber = 0x06,
  kLogical = 0x09,
  kMemo = 0x0C,
  kBinary = 0x0D,
  kFormattedMemo = 0x0E,
  kOle = 0x0F,
  kGraphic = 0x10,
  kTime = 0x14,
  kTimestamp = 0x15,
  kAutoIncrement = 0x16,
  kBcd = 0x17,
  kBytes = 0x18,
};

// The Paradox letter of a type code ('A', 'D', 'S', 'I', '$', 'N', 'L', 'M', 'B', 'F', 'O',
// 'G', 'T', '@', '+', '#', 'Y'), or '\0' for a code that is no known field type.
char type_letter(std::uint8_t type) noexcept;

// True for the blob types M, B, F, O and G (a leader in the record plus a 10-byte descriptor).
bool is_blob_type(std::uint8_t type) noexcept;

struct Field {
  std::string name;       // raw bytes in the table's code page, without the NUL
  std::uint8_t type = 0;  // type code, one of FieldTypeCode
  std::uint8_t size_byte = 0;  // as stored: length (A, Y), decimals (#), leader + 10 (blobs)
  int record_bytes = 0;   // bytes the field takes in a record (BCD: 17)

  char letter() const noexcept { return type_letter(type); }
  bool operator==(const Field&) const = default;
};

struct TableHeader {
  int file_type = 0;         // 0 keyed table, 2 unkeyed table
  int version_id = 0;        // byte 0x39: 3..12
  std::string level;         // "3.0", "3.5", "4.x", "5.x" or "7.x"
  int header_size = 0;       // stored header size (data blocks start here)
  int real_header_size = 0;  // bytes of the header in use (0 in level 3.0 files)
  int block_size = 0;        // bytes per data block (code at 0x05 times 1024)
  int record_size = 0;       // bytes per record, the sum of the fields' record_bytes
  std::uint32_t num_records = 0;
  int blocks_in_file = 0;
  int first_block = 0;       // first block of the chain, 0 when the table is empty
  int last_block = 0;
  int key_fields = 0;        // the primary key is the first key_fields fields
  int codepage = 0;          // code page of the text at 0x6A; 0 when absent (level 3.x)
  std::string sort_order;    // sort-order name ("ascii", "DBWINUS0", ...); empty for 3.x
  bool encrypted = false;
  std::uint32_t encryption_key = 0;  // the stored 32-bit value the data blocks are scrambled with
  bool write_protected = false;      // byte 0x38
  bool rebuild_required = false;     // bytes 0x14 or 0x2A non-zero
  int auto_increment = 0;    // highest auto-increment value already handed out
  std::uint8_t val_sync = 0; // byte 0x2E, equal to byte 0 of an up-to-date .VAL
  std::vector<Field> fields;
};

// Parses and checks a .DB header. `bytes` holds the start of the file: its first header_size
// bytes, or the whole file when it is shorter (the header is then refused as truncated).
// `file` names the file in errors.
// Throws Error: NotParadox for empty files, SQLite, dBase and OLE2 files, index files (file
// types 1, 3..8, the reason says it is an index file) and other foreign bytes; Truncated when
// the header or its field list runs past the bytes; Corrupt when counts contradict each other
// (field sizes that do not add up to the record size, names outside the header, counts beyond
// the format's limits); Unsupported for version ids outside 3..12 and unknown field type codes
// (the reason names the code).
TableHeader parse_table_header(std::span<const std::uint8_t> bytes, const std::string& file);

// How many bytes from the start of a Paradox file the header parsers need: the stored header
// size once `first_bytes` holds the first 4 bytes of the file, else 4. A file edge reads this
// much (or the whole file when shorter) and no more. Never less than 4 nor more than 65535.
std::size_t header_bytes_needed(std::span<const std::uint8_t> first_bytes) noexcept;

}  // namespace paradox
