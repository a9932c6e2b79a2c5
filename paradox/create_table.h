// Creating a new Paradox table (level 7) with its primary index, validity checks and secondary
// indexes, optionally filled with records.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace paradox {

// One field of a new table.
struct NewField {
  std::string name;        // bytes in the table's code page, 1..25 bytes, no NUL
  std::uint8_t type = 0;   // Paradox type code (0x01 Alpha .. 0x18 Bytes, see header.h)
  // As stored in the header: Alpha and Bytes the length (1..255), BCD the number of decimals
  // (0..32), blobs the leader length + 10 (Memo 11..250, the other blobs 10..250), every other
  // type its fixed size (Date 4, Short 2, Long 4, Money 8, Number 8, Logical 1, Time 4,
  // Timestamp 8, Autoincrement 4).
  std::uint8_t size_byte = 0;
  bool required = false;   // recorded in the .VAL
};

// One secondary index, written as an .XGn/.YGn pair.
struct NewIndex {
  std::string name;         // bytes in the table's code page, 1..25 bytes, no NUL
  std::vector<int> fields;  // 0-based table field indexes, in index order, no repeats
  bool case_insensitive = false;
  bool unique = false;
  bool descending = false;  // the whole index: every field sorts from high to low
};

// A whole table definition, and optionally its records.
struct NewTable {
  std::vector<NewField> fields;  // 1..255 fields, names unique ignoring case
  int key_fields = 0;            // the primary key is the first key_fields fields
  std::vector<NewIndex> secondary;  // at most 10: .XG0 .. .XG9
  int codepage = 1252;           // code page of names and text (1..65535)
  // The sort-order name stored in the headers. Keys are always ordered byte by byte, which is
  // the order of "ascii"; the other known names ("ANSII850", "ANSIINTL", "DBWINUS0",
  // "DBWINWE0", "intl850", "nordan40", "cyrr", "china", "BLROM800") only label the table.
  std::string sort_order = "ascii";
  // Records, one text per field in the table's code page; nullopt or "" is a blank value.
  // Alpha: the bytes (no NUL, at most the length). Short, Long, Autoincrement: decimal
  // (-32767..32767, -2147483647..2147483647, autoincrement 1..2147483647). Number, Money:
  // decimal, finite. Logical: "True" or "False" (any case). Date "YYYY-MM-DD", Time
  // "HH:MM:SS", Timestamp "YYYY-MM-DD HH:MM:SS" (years 1..9999). BCD: decimal with at most
  // the field's decimals after the point and 32 digits in all. Bytes: hexadecimal, at most
  // the length. Blobs: at most the leader length of bytes, kept wholly in the record (no .MB
  // is written).
  std::vector<std::vector<std::optional<std::string>>> records;
};

// Creates the table <dir>/<base_name>.DB (level 7, header 2 KiB or more, blocks of 4 KiB or
// larger when a record needs it, sort order and code page as given) and its companions:
// <base_name>.PX when key_fields > 0, .VAL when a field is required, and for secondary index
// i the pair .XG<i>/.YG<i> (maintained when the table is keyed). Records are written in key
// order when the table is keyed, else in the order given; every index file holds the entries
// for them. All files of the table carry the same change counter.
//
// Checks everything before touching the disk, and throws Error:
//  - Refused (naming the .DB to be) when the definition is invalid: field count, names, type
//    codes, sizes, key fields that are not keyable (blobs, Bytes), index fields out of range,
//    duplicate or unkeyable, index names, an unknown sort order, a record value that does not
//    parse or does not fit, two records with the same primary key or with the same value in
//    a unique index, a table too large for the format;
//  - NotFound (naming `dir`) when the folder does not exist;
//  - Refused (naming the .DB) when the table's data file exists, in any letter case; also when
//    companion files (.PX, .VAL, .MB, .Xnn, .Ynn, .XGn, .YGn) of that name are there without
//    it, naming them, unless `replace_companions`, which removes them. What an interrupted
//    creation left is removed first (its temporary files, and the companions its journal
//    lists), so it never stands in the way.
//  - Io (naming the file and the system's reason) when the folder cannot be listed or a file
//    cannot be created, written, flushed or put in place (a full disk, a file size limit).
//
// All or nothing: every file is written under a temporary name in `dir` and flushed, then each
// is renamed into place, the .DB last, never over an existing name. The folder is locked
// (flock) meanwhile, so that two runs in one folder wait for each other. When it throws, no
// file of the table is left; when the process dies meanwhile, what is left is temporary files
// and companions without a .DB that a journal of the run lists, which the next creation in the
// folder removes (and only those).
void create_table(const std::filesystem::path& dir, const std::string& base_name,
                  const NewTable& table, bool replace_companions = false);

// The files in `dir` that belong to the table `base_name`: its data file and every companion
// (.PX, .VAL, .MB, .Xnn, .Ynn, .XGn, .YGn), matched ignoring letter case, in name order.
// Empty when the folder cannot be listed.
std::vector<std::filesystem::path> table_family_files(const std::filesystem::path& dir, const std::string& base_name);

}  // namespace paradox
