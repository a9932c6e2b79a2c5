// The byte images of the files of a new level-7 table: data files (.DB and the secondary
// index tables .XGn), B-tree index files (.PX, .YGn) and the validity-check file (.VAL).
// Used by create_table; every function builds bytes in memory and touches no disk.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace paradox {

// One field descriptor as a header stores it.
struct FileField {
  std::uint8_t type = 0;
  std::uint8_t size_byte = 0;
  std::string name;  // unused in .PX/.YGn, which store no names
};

// What every file of one table shares.
struct FamilyStamp {
  int codepage = 1252;
  std::uint8_t sort_code = 0;     // byte 0x29
  std::string sort_name = "ascii";
  std::uint8_t change_count = 1;  // byte 0x2E of the .DB and the .XGn, byte 0 of the .VAL
  std::uint32_t update_time = 0;  // packed date (high word) and time (low word) at 0x60
};

// A data file: the table itself (file type 0 keyed, 2 unkeyed) or a secondary index table
// (6 not maintained, 8 maintained).
struct DataFileLayout {
  std::uint8_t file_type = 2;
  std::uint8_t block_code = 4;       // block size in KiB
  std::vector<FileField> fields;
  int key_fields = 0;                // byte 0x23: the length of the file's own key in fields
  int index_field_number = 0;        // byte 0x15
  std::uint8_t flags = 0;            // byte 0x55
  std::vector<std::uint16_t> field_numbers;  // one per field
  std::string index_name;            // stored after the sort-order name when not empty
  std::string table_name;            // the name area (cut to 260 bytes)
  std::uint16_t sequence = 1;        // bytes 0x12..0x13, counted up across the family
  std::uint8_t index_counter = 0;    // byte 0x2C
  std::uint32_t auto_increment = 0;  // byte 0x49: the highest value handed out
};

// A B-tree index file: the primary index (file type 1) or a secondary index's own index (7).
struct IndexFileLayout {
  std::uint8_t file_type = 1;
  std::uint8_t block_code = 4;
  std::vector<FileField> fields;  // the key fields of the indexed file
  std::string table_name;
  std::uint16_t sequence = 2;
};

// One entry of the lowest index level: the first key of one block of the indexed file.
struct IndexEntry {
  std::vector<std::uint8_t> key;  // the key fields' bytes
  int block = 0;                  // block number in the indexed file (1-based)
  int count = 0;                  // records in that block
};

// Records of `record_size` bytes that fit in one block of `block_size` bytes.
int records_per_block(int block_size, int record_size) noexcept;

// The smallest block size (4, 8, 16 or 32 KiB, as its code) that holds at least
// `min_per_block` records of `record_size` bytes; 0 when none does.
std::uint8_t choose_block_code(int record_size, int min_per_block) noexcept;

// The whole file: header (a multiple of 2 KiB), then the records packed into as many blocks
// as they need, each block full but the last. `records` are encoded, each the layout's record
// size. Throws Error (Refused, file "") when the file would need more than 65535 blocks.
std::vector<std::uint8_t> build_data_file(const DataFileLayout& layout, const FamilyStamp& stamp,
                                          std::span<const std::vector<std::uint8_t>> records);

// The whole index file over `leaves` (in key order): level-1 blocks of entries (key, block,
// record count, 0), and above them as many levels as it takes to end in one root block, whose
// entries count the records below each child. The root is block 1, the levels follow it top
// down, all blocks in one chain. No entries: a header only (root 1, no levels).
// Throws Error (Refused, file "") when a count or the number of blocks exceeds the format.
std::vector<std::uint8_t> build_index_file(const IndexFileLayout& layout, const FamilyStamp& stamp,
                                           const std::vector<IndexEntry>& leaves);

// The .VAL holding one check per required field ("required", nothing else) and the footer
// that names the table's fields.
std::vector<std::uint8_t> build_validity_file(const std::vector<FileField>& fields,
                                              const std::vector<bool>& required,
                                              const FamilyStamp& stamp, const std::string& table_name);

}  // namespace paradox
