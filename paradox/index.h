// Headers of a table's index files: the primary index (.PX) and the secondary indexes
// (.Xnn single-field, .XGn named/composite), parsed from bytes and checked against the table.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "paradox/header.h"

namespace paradox {

struct PrimaryIndexInfo {
  int key_fields = 0;          // number of key fields; always the table's first key_fields
  std::uint32_t entries = 0;   // index entries (one per data block at the lowest level)
  int root_block = 0;
  int levels = 0;
  int block_size = 0;
};

struct SecondaryIndexInfo {
  bool composite_file = false;  // true for .XGn (file types 6, 8), false for .Xnn (3, 5)
  bool maintained = false;      // file types 5 and 8
  std::string name;             // stored index name for .XGn; empty for .Xnn (named after its field)
  std::vector<int> fields;      // 0-based table field indexes of the index fields, in index order
  std::vector<bool> descending_fields;  // per entry of `fields`
  bool case_insensitive = false;  // flags bit 0x01 (only .XGn)
  bool unique = false;            // flags bit 0x20
  bool descending = false;        // flags bit 0x10 (the whole index)
  int flags_byte = 0;             // byte 0x55 as stored
  int file_type = 0;
  int version_id = 0;
  std::vector<Field> file_fields;  // the index file's own fields (index fields, keys, Blk Num ...)
};

// Parses a .PX header and checks it against its table: file type 1, the key field count equal
// to the table's, and field descriptors equal to the table's first key_fields.
// Throws Error (naming `file`): NotParadox when the bytes are no primary index, Truncated,
// Corrupt when the index contradicts the table or itself, Unsupported for unknown versions.
PrimaryIndexInfo parse_primary_index(std::span<const std::uint8_t> bytes, const std::string& file,
                                     const TableHeader& table);

// Parses a .Xnn or .XGn header (file types 3, 5, 6, 8). The index fields are the first m
// entries of the file's field-number array, m = the file's key length minus the table's key
// fields (keyed) or minus 2 (unkeyed); a field number with 0x8000 set is descending.
// Throws Error (naming `file`): NotParadox when the bytes are no secondary index (a .Y file,
// a .PX, a table), Truncated, Corrupt for field numbers outside the table, index field
// descriptors that differ from the table's fields, a composite index without a name, Unsupported for
// unknown versions or field types.
SecondaryIndexInfo parse_secondary_index(std::span<const std::uint8_t> bytes, const std::string& file,
                                         const TableHeader& table);

}  // namespace paradox
