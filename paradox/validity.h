// The validity-check file (.VAL) of a table, parsed from bytes: which fields are required and
// which carry a default value, and the referential-integrity rules under which the table's
// fields refer to another table's key.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "paradox/header.h"

namespace paradox {

// A referential-integrity rule of the table that refers: its fields take their values from
// the key of the master table.
struct ReferenceRule {
  std::string name;          // the rule's name, bytes in the table's code page
  std::string master_file;   // the master table's file name as stored ("customer.db")
  // Per field of the rule, in order: the index of the table field (0-based), or -1 where the
  // file names a field the table no longer has (a .VAL older than a restructure).
  std::vector<int> fields;
  std::vector<std::string> field_names;  // the names the file gives those fields
  std::vector<int> master_fields;        // 1-based field numbers in the master table
};

struct ValidityInfo {
  // False for level-3.x .VAL files, whose layout is not known: every flag below is then false.
  bool layout_known = false;
  std::vector<bool> required;     // per table field: the check says "required"
  std::vector<bool> has_default;  // per table field: the check gives a default value
  std::vector<bool> has_picture;  // per table field
  std::vector<bool> has_minimum;  // per table field
  std::vector<bool> has_maximum;  // per table field
  std::vector<bool> has_lookup;   // per table field
  // Per table field: the stored value bytes of the check, encoded like the field in a record
  // (record_bytes long); empty when the check gives none.
  std::vector<std::vector<std::uint8_t>> minimum, maximum, default_value;
  // The rules under which this table refers to others. The rules under which others refer
  // to this table, which the file also keeps, are found in their own .VAL files.
  std::vector<ReferenceRule> references;
};

// Parses a .VAL (levels 4 and 5; version byte 12 read with the same layout). Entries are
// attached to the table's fields through the names in the file's footer. A level-3.x file
// (byte 1 = 1) gives layout_known = false and all flags false; that is no error.
// The vectors always have one element per table field.
// Throws Error (naming `file`): NotParadox for empty or foreign bytes, Truncated when an
// entry or the footer runs past the end, Corrupt when an entry names no footer field or a
// footer name matches no table field or its type disagrees with the table's, or when the
// referential-integrity section does not fit before the footer or a rule's field list is
// out of range.
ValidityInfo parse_validity(std::span<const std::uint8_t> bytes, const std::string& file,
                            const TableHeader& table);

}  // namespace paradox
