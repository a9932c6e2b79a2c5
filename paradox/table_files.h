// The file edge of the reader: finding a table's family of files in a folder, opening it
// (headers only), reading its first record, and the same from bytes in memory.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <unordered_map>
#include <string>
#include <vector>

#include "paradox/header.h"
#include "paradox/index.h"
#include "paradox/validity.h"

namespace paradox {

struct TableFiles {
  std::filesystem::path db;   // the data file
  std::filesystem::path px;   // the primary index; empty when there is none
  std::filesystem::path val;  // the validity checks; empty when there are none
  std::vector<std::filesystem::path> secondary;  // .Xnn then .XGn, each in name order
};

// Finds a table's files in `dir`. `table_name` is "CONFIG", "CONFIG.db" or "CONFIG.DB"; the
// data file and its companions (.PX, .VAL, .Xnn, .XGn; never .Ynn, .YGn, .MB) are matched
// case-insensitively. Its cost does not grow with the other tables of the folder where the
// folder folds case (probe_family). Elsewhere it needs the folder's names: on ext2/3/4, xfs,
// btrfs and tmpfs a settled folder's table files are kept in an index (folder_index.h) that a
// later lookup, in this process or another, takes while the folder's stamp stays the same;
// without one it costs one pass over the folder (scan_family), and a process that looks up a
// second table in a folder has the folder listed once and kept. Throws Error NotFound naming
// the folder and the table when there is no
// such data file (or the folder does not exist), Io when the folder cannot be listed, and Io
// naming the entry when a companion, or the only data file of that name, is no regular file
// (a folder, a named pipe, a symbolic link that leads nowhere or in a loop).
TableFiles find_table_files(const std::filesystem::path& dir, const std::string& table_name);

// The entries of one folder as they were when it was listed, grouped by the lower-cased name
// without extension. A run over many tables lists the folder once and finds every table's
// files here, so that nothing it does in the folder meanwhile (writing listings into it, for
// one) makes it list the folder again.
struct FolderSnapshot {
  struct Entry {
    std::string name;      // the file's name in the folder
    bool regular = false;  // a regular file, or a link to one
    bool directory = false;  // a folder, or a link to one
    bool link = false;       // a symbolic link (regular and directory say what it leads to)
  };
  std::filesystem::path dir;
  bool table_files_only = false;  // holds the table files alone (snapshot_table_files)
  std::unordered_map<std::string, std::vector<Entry>> by_stem;
};

// Lists `dir` now. Throws Error Io naming the folder when it cannot be listed.
std::shared_ptr<const FolderSnapshot> snapshot_folder(const std::filesystem::path& dir);

// The table files of `dir` (the entries a kept index holds: .DB, .PX, .VAL, .Xnn, .XGn in any
// case), for a run over every table of it that reads their structure, or a list of its tables:
// from the folder's kept index while it holds (see folder_index.h), else from one listing of
// the folder, which then writes the index where a lookup would. What a link leads to is looked
// at now. The snapshot says table_files_only when it came from the index. Throws Error Io
// naming the folder when it cannot be listed.
std::shared_ptr<const FolderSnapshot> snapshot_table_files(const std::filesystem::path& dir);

// The entries of `dir` that belong to the table `stem` (its name without extension, in any
// case), as a listing of the folder would give them, from one pass over the folder that keeps
// nothing else. Throws Error Io naming the folder when it cannot be read.
std::shared_ptr<const FolderSnapshot> scan_family(const std::filesystem::path& dir, const std::string& stem);

// The same from the names alone: the data file and every companion name the table can have
// (stem.DB, .PX, .VAL, .X00 to .XFF, .XG0 to .XGF) looked up one by one, without reading the
// folder. Gives the same as scan_family only where the folder finds a name in any case and
// holds one spelling of it (find_table_files takes it there); elsewhere it finds those
// spellings alone. Throws Error Io naming the folder when it cannot be opened.
std::shared_ptr<const FolderSnapshot> probe_family(const std::filesystem::path& dir, const std::string& stem);

// find_table_files over a listing taken before: the same choices and errors, without looking
// at the folder again.
TableFiles find_table_files(const FolderSnapshot& folder, const std::string& table_name);

struct OpenedTable {
  TableFiles files;
  TableHeader header;
  // Present for keyed tables; when the .PX is absent it is made from the table's key count
  // (entries, root_block and levels then 0).
  std::optional<PrimaryIndexInfo> primary;
  std::vector<SecondaryIndexInfo> secondary;  // in the order of files.secondary
  std::optional<ValidityInfo> validity;       // present when there is a .VAL
  std::uint64_t db_file_size = 0;
};

// Opens the table whose data file is `db_file`: finds its companions beside it, reads the
// header of each file (at most its stored header size, a .VAL wholly up to a fixed bound) and
// never a data block. Throws Error naming the file at fault: NotFound, Io (also for a file
// that is no regular file: a named pipe is refused, never waited on), and everything the
// parsers throw; Truncated when the file ends before its first data block.
OpenedTable open_table(const std::filesystem::path& db_file);

// open_table for files already found (by find_table_files): reads those files and looks for
// no others.
OpenedTable open_table(const TableFiles& files);

// Reads the table's first record (one block of the data file). Returns an empty vector when
// the table has no records. Throws Error naming the data file.
std::vector<std::uint8_t> read_first_record(const OpenedTable& table);

// A table family held in memory, for tests and fuzzing.
struct NamedBytes {
  std::string name;  // a file name; its extension tells .Xnn from .XGn in the order
  std::vector<std::uint8_t> bytes;
};
struct FamilyBytes {
  NamedBytes db;  // the whole data file, or its start when db_file_size is set
  std::optional<std::uint64_t> db_file_size;  // the data file's real size when db holds less
  std::optional<NamedBytes> px;
  std::optional<NamedBytes> val;
  std::vector<NamedBytes> secondary;  // in the order they are to be reported
};

// Parses a whole family as open_table does, from bytes: the same checks and errors, with
// the names given here as the files. files.* hold those names.
OpenedTable parse_table_family(const FamilyBytes& family);

// The first record of a family held in memory (db.bytes must hold the whole file).
std::vector<std::uint8_t> first_record_of(const FamilyBytes& family, const TableHeader& header);

}  // namespace paradox
