#include "paradox/index.h"

#include "paradox/header_detail.h"

namespace paradox {

using detail::ByteReader;
using detail::describe;
using detail::fail;
using detail::FileRole;
using detail::RawHeader;

namespace {

bool same_descriptor(const Field& a, const Field& b) { return a.type == b.type && a.size_byte == b.size_byte; }

bool is_short(const Field& f) { return f.type == kShort; }
bool is_long(const Field& f) { return f.type == kLong; }

// The 0-based table field an index field refers to. `number` is the 1-based position stored in
// the field-number array and must lie inside the table; the index file's own descriptor and
// name should agree with that table field. Files whose numbers went stale after a restructure
// still carry the field's name, so a field with that name and descriptor is taken instead.
int resolve_index_field(const Field& own, int number, const TableHeader& table, const std::string& file, int position) {
  const int n = static_cast<int>(table.fields.size());
  if (number < 1 || number > n) {
    fail(ErrorKind::Corrupt, file,
         "index field " + std::to_string(position + 1) + " refers to table field " + std::to_string(number) +
             ", the table has " + std::to_string(n) + " fields");
  }
  const Field& candidate = table.fields[number - 1];
  if (same_descriptor(candidate, own) && candidate.name == own.name) return number - 1;
  for (int i = 0; i < n; ++i) {
    if (table.fields[i].name == own.name && same_descriptor(table.fields[i], own)) return i;
  }
  // Some writers give the index field a generic name of its own ("Sec Key").
  if (same_descriptor(candidate, own)) return number - 1;
  fail(ErrorKind::Corrupt, file,
       "index field " + std::to_string(position + 1) + " (" + own.name + ", " + describe(own) + ") does not match table field " +
           std::to_string(number) + " (" + candidate.name + ", " + describe(candidate) + ")");
}

}  // namespace

PrimaryIndexInfo parse_primary_index(std::span<const std::uint8_t> bytes, const std::string& file, const TableHeader& table) {
  const RawHeader h = detail::read_raw_header(bytes, file, FileRole::PrimaryIndex);
  if (table.key_fields == 0) {
    fail(ErrorKind::Corrupt, file, "a primary index for a table that has no key fields");
  }
  if (h.num_fields != table.key_fields) {
    fail(ErrorKind::Corrupt, file,
         "the index has " + std::to_string(h.num_fields) + " key fields, the table " + std::to_string(table.key_fields));
  }
  for (int i = 0; i < h.num_fields; ++i) {
    if (!same_descriptor(h.fields[i], table.fields[i])) {
      fail(ErrorKind::Corrupt, file,
           "key field " + std::to_string(i + 1) + " is " + describe(h.fields[i]) + " in the index but " +
               describe(table.fields[i]) + " in the table");
    }
  }
  if (h.num_records > 0 && (h.root_block < 1 || h.root_block > h.blocks_in_file || h.levels < 1)) {
    fail(ErrorKind::Corrupt, file,
         "root block " + std::to_string(h.root_block) + " with " + std::to_string(h.levels) + " levels in a file of " +
             std::to_string(h.blocks_in_file) + " blocks");
  }
  PrimaryIndexInfo info;
  info.key_fields = h.num_fields;
  info.entries = h.num_records;
  info.root_block = h.root_block;
  info.levels = h.levels;
  info.block_size = h.block_size;
  return info;
}

SecondaryIndexInfo parse_secondary_index(std::span<const std::uint8_t> bytes, const std::string& file,
                                         const TableHeader& table) {
  RawHeader h = detail::read_raw_header(bytes, file, FileRole::SecondaryIndex);
  const ByteReader r(bytes.first(static_cast<std::size_t>(h.header_size)), file);
  detail::read_field_names(r, h);

  SecondaryIndexInfo info;
  info.file_type = h.file_type;
  info.version_id = h.version_id;
  info.composite_file = h.file_type == 6 || h.file_type == 8;
  info.maintained = h.file_type == 5 || h.file_type == 8;
  info.flags_byte = h.flags55;

  const int n = h.num_fields;
  const int key_length = h.key_fields;
  if (n != key_length + 1) {
    fail(ErrorKind::Corrupt, file,
         "the index file has " + std::to_string(n) + " fields and a key of " + std::to_string(key_length) +
             "; it must have exactly one field more than its key");
  }
  // The index fields are followed either by the table's key fields and the block hint
  // (keyed tables), or by the record pointer Tup No, Blk Num, Tup Offset.
  const int k = table.key_fields;
  int m = 0;
  const auto keyed_shape = [&] {
    const int mm = key_length - k;
    if (k < 1 || mm < 1) return 0;
    for (int i = 0; i < k; ++i)
      if (!same_descriptor(h.fields[mm + i], table.fields[i])) return 0;
    return is_short(h.fields[n - 1]) ? mm : 0;
  };
  const auto pointer_shape = [&] {
    const int mm = key_length - 2;
    if (mm < 1) return 0;
    return is_long(h.fields[mm]) && is_short(h.fields[mm + 1]) && is_short(h.fields[mm + 2]) ? mm : 0;
  };
  m = keyed_shape();
  if (m == 0) m = pointer_shape();
  if (m == 0) {
    fail(ErrorKind::Corrupt, file,
         "the index file's fields end neither with the table's " + std::to_string(k) +
             " key fields and a block number nor with a record pointer");
  }

  std::vector<int> numbers;
  if (h.extension) {
    numbers = detail::read_field_numbers(r, h);
  } else {
    // Level 3.x index files carry no field-number array: a single field, named at 0x15.
    if (info.composite_file || m != 1) {
      fail(ErrorKind::Unsupported, file, "a composite index in a level 3.x file");
    }
    numbers.push_back(h.index_field_number);
  }
  for (int i = 0; i < m; ++i) {
    const int number = numbers[i] & 0x7FFF;
    info.fields.push_back(resolve_index_field(h.fields[i], number, table, file, i));
    info.descending_fields.push_back((numbers[i] & 0x8000) != 0);
  }
  if (!info.composite_file && m != 1) {
    fail(ErrorKind::Corrupt, file, "a single-field index file (.Xnn) with " + std::to_string(m) + " index fields");
  }

  if (h.extension) {
    detail::read_header_string(r, h, h.sort_order_offset, "the sort-order name");
    if (info.composite_file) {
      if (h.index_name_offset == 0) fail(ErrorKind::Corrupt, file, "the composite index has no stored name");
      info.name = detail::read_header_string(r, h, h.index_name_offset, "the index name");
      if (info.name.empty()) fail(ErrorKind::Corrupt, file, "the composite index has an empty name");
    }
  }
  info.case_insensitive = info.composite_file && (h.flags55 & 0x01) != 0;
  info.descending = (h.flags55 & 0x10) != 0;
  info.unique = (h.flags55 & 0x20) != 0;
  info.file_fields = std::move(h.fields);
  return info;
}

}  // namespace paradox
