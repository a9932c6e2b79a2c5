#pragma once
// How a Paradox table's structure is reported as field and index definitions.
//
//  - Alpha: ftString, Size = length. BCD: ftBCD, Size = decimals, Precision 32.
//    Blobs (M, B, F, O, G): Size = the leader (size byte - 10). Bytes: ftBytes,
//    Size = length. Every other type: Size 0, Precision 0.
//  - Required: only where the validity checks say required and give no
//    default; an autoincrement field never.
//  - Indexes: the primary index first (no name, the key fields joined by ';',
//    ixPrimary + ixUnique); then the single-field indexes in field order
//    (named after their field; ixDescending when descending); then the named
//    indexes in file order (their stored name, their own fields,
//    ixCaseInsensitive / ixUnique / ixDescending from their flags).
//  - Names are converted from the table's code page to the ANSI code page.
#include <vector>

#include "paradox/table_files.h"
#include "platform/bde/db_types.h"

namespace bde {

// The code page a table's text is read in: the alias's override when set,
// else the table's own (0x6A), else (level 3.x tables state none) the OEM
// code page that goes with the ANSI one (rtl::oem_codepage_of).
int table_codepage(const paradox::TableHeader& header, int alias_codepage);

// Bytes of the table's code page in the ANSI code page; throws Exception
// naming `what` (UTF-8: a field, a value) and the file when a character cannot
// be held.
AnsiString to_ansi(const std::string& bytes, int codepage, const std::string& what, const std::string& file);

TFieldType field_type_of(const paradox::Field& f);
std::vector<TFieldDef> field_defs_of(const paradox::OpenedTable& t, int codepage);
std::vector<TIndexDef> index_defs_of(const paradox::OpenedTable& t, int codepage);

// Where each of index_defs_of's definitions comes from, in the same order:
// nullptr for the primary index, else the secondary index it reports.
std::vector<const paradox::SecondaryIndexInfo*> index_sources_of(const paradox::OpenedTable& t);

// A table opened and its structure read, as TTable holds it once active.
struct TableStructure {
    paradox::OpenedTable opened;
    int codepage = 0;
    std::vector<TFieldDef> fields;
    std::vector<TIndexDef> indexes;
};

// Opens the table named table_name (UTF-8; with or without ".db") among the
// folder's entries, reading the code page as table_codepage does with
// `codepage` as the override. Throws Exception with the reader's message
// (naming the file and the reason). Safe to call from several threads.
TableStructure read_table_structure(const paradox::FolderSnapshot& folder, const std::string& table_name, int codepage);
// The same in the folder `dir` as it is now (its listing kept while it does not change).
TableStructure read_table_structure(const std::filesystem::path& dir, const std::string& table_name, int codepage);

}  // namespace bde
