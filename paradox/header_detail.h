// Internal: the header layout shared by tables and their index files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "paradox/bytes.h"
#include "paradox/header.h"

namespace paradox::detail {

// What the caller expects the bytes to be; decides the accepted file types and the layout.
enum class FileRole { Table, PrimaryIndex, SecondaryIndex };

// The fixed header (0x00-0x57), the data extension (0x58-0x77) where present, and the field
// info array, read and checked.
struct RawHeader {
  int record_size = 0;
  int header_size = 0;
  int file_type = 0;
  int block_size = 0;
  std::uint32_t num_records = 0;
  int blocks_in_file = 0;
  int first_block = 0;
  int last_block = 0;
  int modified1 = 0;          // 0x14
  int index_field_number = 0; // 0x15
  int root_block = 0;         // 0x1E
  int levels = 0;             // 0x20
  int num_fields = 0;         // 0x21
  int key_fields = 0;         // 0x23
  std::uint32_t encryption_old = 0;  // 0x25
  int modified2 = 0;          // 0x2A
  int val_sync = 0;           // 0x2E
  bool write_protected = false;
  int version_id = 0;         // 0x39
  std::uint32_t auto_increment = 0;
  int real_header_size = 0;   // 0x51
  int flags55 = 0;
  bool extension = false;     // 0x58-0x77 present
  std::uint32_t encryption_new = 0;  // 0x5C
  int field_numbers_offset = 0;      // absolute, from 0x66
  int index_name_offset = 0;         // absolute, from 0x68; 0 when absent
  int codepage = 0;                  // 0x6A
  int sort_order_offset = 0;         // absolute, from 0x6E
  std::size_t field_info_offset = 0;
  std::vector<Field> fields;         // types and sizes; names not yet read
  // Where the strings of the header must end: the real header size when stored, else the
  // header size.
  std::size_t string_limit = 0;

  bool encrypted() const noexcept { return encryption_key() != 0; }
  std::uint32_t encryption_key() const noexcept;
};

// Refuses bytes that are empty or plainly another format (SQLite, OLE2, dBase), then reads
// the common header for `role`. `bytes` holds the start of the file (at least its header
// when the file is that long).
RawHeader read_raw_header(std::span<const std::uint8_t> bytes, const std::string& file, FileRole role);

// Reads the field names that follow the table-name area (tables and secondary indexes).
// Returns the offset after the last name.
std::size_t read_field_names(const ByteReader& r, RawHeader& h);

// The field-number array of a header with the data extension (n entries as stored).
std::vector<int> read_field_numbers(const ByteReader& r, const RawHeader& h);

// A NUL-terminated string at `offset`, ending inside the header's used part.
std::string read_header_string(const ByteReader& r, const RawHeader& h, std::size_t offset, const char* what);

// "3.0", "3.5", "4.x", "5.x", "7.x" for a version id 3..12.
std::string level_name(int version_id);

// The bytes of a field in a record for a type code and size byte (BCD: 17).
int record_bytes_for(std::uint8_t type, std::uint8_t size_byte) noexcept;

// "3 (A30)"-style description of a field for messages.
std::string describe(const Field& f);

}  // namespace paradox::detail
