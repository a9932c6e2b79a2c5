// Tables made with create_table read back through pxlib (an independent reader) and through
// our own reader: structures of every kind, record values, index entries, multi-level indexes.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "create_support.h"
#include "paradox/create_table.h"
#include "paradox/error.h"
#include "paradox/record.h"
#include "paradox/table_files.h"

namespace {

using create_test::PxFile;
using create_test::ScratchDir;
using paradox::NewField;
using paradox::NewIndex;
using paradox::NewTable;
using Row = std::vector<std::optional<std::string>>;

NewField field(const char* name, std::uint8_t type, std::uint8_t size, bool required = false) {
  return {name, type, size, required};
}

// The fields are positions in the table's field list, counted from 0.
NewIndex index(const char* name, std::vector<int> fields, bool ci = false, bool unique = false, bool desc = false) {
  return {name, std::move(fields), ci, unique, desc};
}

// Every field type once.
std::vector<NewField> every_type() {
  // The size byte means different things by type: the length for Alpha and Bytes, the number of
  // decimals for Bcd, and the leader plus 10 for the blob types. Graphic with 250 thus has the
  // largest leader, 240 bytes.
  return {field("Alpha", 0x01, 40),   field("Date", 0x02, 4),      field("Short", 0x03, 2),
          field("Long", 0x04, 4),     field("Money", 0x05, 8),     field("Number", 0x06, 8),
          field("Logical", 0x09, 1),  field("Memo", 0x0C, 30),     field("Binary", 0x0D, 10),
          field("FmtMemo", 0x0E, 20), field("Ole", 0x0F, 10),      field("Graphic", 0x10, 250),
          field("Time", 0x14, 4),     field("Timestamp", 0x15, 8), field("Auto", 0x16, 4),
          field("Bcd", 0x17, 4),      field("Bytes", 0x18, 255)};
}

// A table definition with the text that marks its failures.
struct StructureCase {
  const char* what;
  NewTable table;
};

// Together the cases cover tables with and without a key, with and without records, and each index
// option alone and combined. The test derives what it expects from the definition, so a new case
// needs no expected values of its own.
std::vector<StructureCase> structure_cases() {
  std::vector<StructureCase> cases;
  {
    NewTable t;
    t.fields = every_type();
    cases.push_back({"every field type, unkeyed, no records", t});
  }
  {
    NewTable t;
    t.fields = {field("Id", 0x04, 4), field("Name", 0x01, 20), field("Amount", 0x06, 8)};
    t.key_fields = 1;
    // The keys are given as 2, 1, 3, so the writer has to sort them.
    t.records = {{"2", "two", "2.5"}, {"1", "one", "1"}, {"3", "three", "-3"}};
    cases.push_back({"one key field with records", t});
  }
  {
    NewTable t;
    t.fields = {field("Code", 0x01, 10), field("Part", 0x03, 2), field("Since", 0x02, 4)};
    t.key_fields = 2;
    // The first key field repeats: "A" comes twice and only Part tells the two records apart.
    t.records = {{"B", "1", "2001-01-01"}, {"A", "2", std::nullopt}, {"A", "1", "1999-12-31"}};
    cases.push_back({"two key fields", t});
  }
  {
    NewTable t;
    t.fields = {field("Id", 0x16, 4), field("Name", 0x01, 30, true), field("Note", 0x0C, 20),
                field("Born", 0x02, 4, true)};
    t.key_fields = 1;
    cases.push_back({"required fields", t});
  }
  {
    NewTable t;
    t.fields = {field("Id", 0x04, 4), field("City", 0x01, 20), field("Zip", 0x01, 5), field("Rank", 0x03, 2),
                field("Score", 0x06, 8)};
    t.key_fields = 1;
    // The unique indexes need distinct values: the three Zip values differ, and Everything starts
    // with Rank, which differs in each record. City holds "Aptos" and "aptos", equal only when
    // case is ignored.
    t.secondary = {index("City", {1}), index("CityZip", {1, 2}), index("ByCityCI", {1}, true),
                   index("UniqueZip", {2}, false, true), index("ScoreDown", {4, 3}, false, false, true),
                   index("Everything", {3, 1}, true, true, true)};
    t.records = {{"1", "Aptos", "95003", "3", "1.5"}, {"2", "Los Gatos", "95030", "1", "2"},
                 {"3", "aptos", "95004", "2", "1.5"}};
    cases.push_back({"secondary indexes of every kind on a keyed table", t});
  }
  {
    NewTable t;
    t.fields = {field("Indexed", 0x04, 4), field("Label", 0x01, 8)};
    // The case flag is set on a Long field as well, where it must still read back as given.
    t.secondary = {index("Descending", {0}, true, false, true), index("ByLabel", {1})};
    t.records = {{"5", "e"}, {"1", "a"}, {"3", "c"}};
    cases.push_back({"secondary indexes on an unkeyed table", t});
  }
  {
    NewTable t;
    // The literal is split after \xdf because a hexadecimal escape takes every hexadecimal digit
    // that follows; the "e" would become part of it.
    t.fields = {field("Z\xe4hler", 0x04, 4), field("Gr\xf6\xdf" "e", 0x01, 10), field("\xc4nderung", 0x15, 8)};
    t.key_fields = 1;
    t.secondary = {index("Nach Gr\xf6\xdf" "e", {1}, true)};
    t.records = {{"1", "gro\xdf", "2001-02-03 04:05:06"}};
    cases.push_back({"Windows-1252 names", t});
  }
  {
    NewTable t;
    t.fields = {field("Id", 0x04, 4), field("Name", 0x01, 20, true)};
    t.key_fields = 1;
    t.secondary = {index("ByName", {1}, true), index("Both", {1, 0})};
    // The second index includes the key field, so Id appears twice in the index table's fields:
    // once as an index field and once as the key.
    cases.push_back({"empty keyed table with indexes and checks", t});
  }
  return cases;
}

// The files a definition must produce, in the order that ScratchDir::names() gives. Several
// required fields still make one T.VAL, and each index makes an XG and YG pair.
std::vector<std::string> expected_names(const NewTable& t) {
  std::vector<std::string> names = {"T.DB"};
  if (t.key_fields > 0) names.push_back("T.PX");
  if (std::any_of(t.fields.begin(), t.fields.end(), [](const NewField& f) { return f.required; }))
    names.push_back("T.VAL");
  for (std::size_t k = 0; k < t.secondary.size(); ++k) {
    names.push_back("T.XG" + std::to_string(k));
    names.push_back("T.YG" + std::to_string(k));
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The names of an index table's own fields: the index fields, then what locates the record.
std::vector<std::string> index_table_names(const NewTable& t, const NewIndex& x) {
  std::vector<std::string> names;
  // For example, CityZip on {1, 2} with the key Id gives City, Zip, Id, Blk Num. Without a key,
  // ByLabel gives Label, Tup No, Blk Num, Tup Offset.
  for (int f : x.fields) names.push_back(t.fields[static_cast<std::size_t>(f)].name);
  if (t.key_fields > 0) {
    for (int i = 0; i < t.key_fields; ++i) names.push_back(t.fields[static_cast<std::size_t>(i)].name);
    names.push_back("Blk Num");
  } else {
    names.insert(names.end(), {"Tup No", "Blk Num", "Tup Offset"});
  }
  return names;
}

// Checks each structure twice, through pxlib and through our own reader, so an error shared by our
// writer and reader does not go unseen.
TEST(CreateTable, StructuresReadBackThroughPxlibAndOurReader) {
  for (const StructureCase& c : structure_cases()) {
    SCOPED_TRACE(c.what);
    const NewTable& t = c.table;
    ScratchDir dir;
    paradox::create_table(dir.path(), "T", t);
    EXPECT_EQ(dir.names(), expected_names(t));

    // Declared before db, so it is destroyed after it; db refers to this index once
    // use_primary_index has succeeded. Without a key there is no T.PX, and px is not looked at.
    PxFile px(dir.path() / "T.PX");
    PxFile db(dir.path() / "T.DB");
    ASSERT_TRUE(db.opened());
    EXPECT_EQ(db.messages(), std::vector<std::string>{});
    EXPECT_EQ(db.file_type(), t.key_fields > 0 ? pxfFileTypIndexDB : pxfFileTypNonIndexDB);
    EXPECT_EQ(db.doc()->px_head->px_primarykeyfields, t.key_fields);
    EXPECT_EQ(db.doc()->px_head->px_fileversion, 70);
    EXPECT_EQ(db.doc()->px_head->px_doscodepage, t.codepage);
    ASSERT_EQ(db.num_fields(), static_cast<int>(t.fields.size()));
    for (int i = 0; i < db.num_fields(); ++i) {
      const NewField& f = t.fields[static_cast<std::size_t>(i)];
      EXPECT_EQ(db.field(i).px_fname, f.name);
      EXPECT_EQ(db.field(i).px_ftype, static_cast<char>(f.type));
      // For BCD, pxlib reports a length of 17 and gives the size byte as the number of decimals.
      // For the other types the length is the size byte.
      EXPECT_EQ(db.field(i).px_flen, f.type == 0x17 ? 17 : f.size_byte) << f.name;
      EXPECT_EQ(db.field(i).px_fdc, f.type == 0x17 ? f.size_byte : 0) << f.name;
    }
    ASSERT_EQ(db.num_records(), static_cast<int>(t.records.size()));
    for (int r = 0; r < db.num_records(); ++r) EXPECT_EQ(db.record(r).size(), t.fields.size());

    if (t.key_fields > 0) {
      ASSERT_TRUE(px.opened());
      EXPECT_EQ(px.file_type(), pxfFileTypPrimIndex);
      EXPECT_EQ(px.num_fields(), t.key_fields);
      EXPECT_TRUE(px.read_primary_index());
      // An empty table has no data block to locate, so the index is attached only when there are
      // records.
      if (!t.records.empty()) {
        EXPECT_TRUE(db.use_primary_index(px));
      }
      EXPECT_EQ(px.messages(), std::vector<std::string>{});
    }
    for (std::size_t k = 0; k < t.secondary.size(); ++k) {
      SCOPED_TRACE("index " + t.secondary[k].name);
      PxFile x(dir.path() / ("T.XG" + std::to_string(k)));
      ASSERT_TRUE(x.opened());
      // The type of an index table depends on whether the data table has a key, as does the
      // maintained flag that our reader reports below.
      EXPECT_EQ(x.file_type(), t.key_fields > 0 ? pxfFileTypIncSecIndexG : pxfFileTypNonIncSecIndexG);
      const std::vector<std::string> names = index_table_names(t, t.secondary[k]);
      ASSERT_EQ(x.num_fields(), static_cast<int>(names.size()));
      for (int i = 0; i < x.num_fields(); ++i) EXPECT_EQ(x.field(i).px_fname, names[static_cast<std::size_t>(i)]);
      EXPECT_EQ(x.num_records(), static_cast<int>(t.records.size()));
      for (int r = 0; r < x.num_records(); ++r) EXPECT_FALSE(x.record(r).empty());
      EXPECT_EQ(x.messages(), std::vector<std::string>{});
      PxFile y(dir.path() / ("T.YG" + std::to_string(k)));
      ASSERT_TRUE(y.opened());
      EXPECT_EQ(y.file_type(), pxfFileTypSecIndexG);
      // The .YG file has the fields of the .XG table without the last one, the block number or
      // offset.
      EXPECT_EQ(y.num_fields(), static_cast<int>(names.size()) - 1);
      // One entry per block of the .XG table. At most three records fit in one block, and an empty
      // table has none.
      EXPECT_EQ(y.num_records(), t.records.empty() ? 0 : 1);
    }

    const paradox::OpenedTable opened = paradox::open_table(dir.path() / "T.DB");
    EXPECT_EQ(opened.header.version_id, 12);
    EXPECT_EQ(opened.header.key_fields, t.key_fields);
    EXPECT_EQ(opened.header.codepage, t.codepage);
    EXPECT_EQ(opened.header.sort_order, "ascii");
    EXPECT_EQ(opened.header.num_records, t.records.size());
    ASSERT_EQ(opened.header.fields.size(), t.fields.size());
    for (std::size_t i = 0; i < t.fields.size(); ++i) {
      EXPECT_EQ(opened.header.fields[i].name, t.fields[i].name);
      EXPECT_EQ(opened.header.fields[i].type, t.fields[i].type);
      EXPECT_EQ(opened.header.fields[i].size_byte, t.fields[i].size_byte);
    }
    ASSERT_EQ(opened.secondary.size(), t.secondary.size());
    for (std::size_t k = 0; k < t.secondary.size(); ++k) {
      const paradox::SecondaryIndexInfo& s = opened.secondary[k];
      const NewIndex& x = t.secondary[k];
      EXPECT_TRUE(s.composite_file);
      EXPECT_EQ(s.maintained, t.key_fields > 0);
      EXPECT_EQ(s.name, x.name);
      EXPECT_EQ(s.fields, x.fields);
      EXPECT_EQ(s.case_insensitive, x.case_insensitive);
      EXPECT_EQ(s.unique, x.unique);
      EXPECT_EQ(s.descending, x.descending);
      // One flag in the definition sets the direction of every field of the index.
      EXPECT_EQ(s.descending_fields, std::vector<bool>(x.fields.size(), x.descending));
    }
    std::vector<bool> required;
    for (const NewField& f : t.fields) required.push_back(f.required);
    // Without a required field there is no T.VAL to read; expected_names has already settled which
    // tables must have one.
    if (opened.validity) {
      EXPECT_EQ(opened.validity->required, required);
      EXPECT_EQ(opened.validity->has_default, std::vector<bool>(t.fields.size(), false));
    }
  }
}

TEST(CreateTable, RecordValuesOfEveryTypeReadBackInKeyOrder) {
  NewTable t;
  t.fields = {field("Id", 0x04, 4),      field("Name", 0x01, 20),      field("Price", 0x05, 8),
              field("Ratio", 0x06, 8),   field("Small", 0x03, 2),      field("Day", 0x02, 4),
              field("Flag", 0x09, 1),    field("At", 0x14, 4),         field("Stamp", 0x15, 8),
              field("Serial", 0x16, 4),  field("Exact", 0x17, 2),      field("Raw", 0x18, 4),
              field("Memo", 0x0C, 30),   field("Binary", 0x0D, 14)};
  t.key_fields = 1;
  // Given in the order 3, 1, blank, 2, so reading back in key order shows that the writer sorted
  // them.
  t.records = {
      {"3", "charlie", "1.5", "-2.25", "-7", "1988-04-03", "True", "10:00:00", "2020-02-01 01:00:01", "5", "-1.23",
       "0aff", "hello memo", std::nullopt},
      {"1", "Alpha", "0", "1e3", "32767", "0001-01-01", "false", "00:00:00", "0001-01-01 00:00:00", "1", "12345.67",
       "ff", "", "0102"},
      Row(t.fields.size()),  // all blank, the key too: sorts first
      {"2", "b\xe9ta", "-0.5", "0.1", "0", "2000-02-29", "FALSE", "23:59:59", "1999-12-31 23:59:59", "2", "0", "",
       "x", ""},
  };
  ScratchDir dir;
  paradox::create_table(dir.path(), "T", t);

  PxFile db(dir.path() / "T.DB");
  ASSERT_TRUE(db.opened());
  ASSERT_EQ(db.num_records(), 4);
  // Dates are day numbers with 0001-01-01 as 1, and timestamps are milliseconds on the same count:
  // 1999-12-31 is day 730119, and 730119 * 86400000 + 86399000 = 63082367999000. Bytes are filled
  // up with zeros, so "ff" reads as ff000000. The binary value "0102" is stored as its four
  // characters, hence 30313032. An empty text reads back as null.
  const std::vector<std::vector<std::string>> expected = {
      {"1", "Alpha", "0", "1000", "32767", "1", "0", "0", "86400000", "1", "12345.67", "ff000000", "<null>", "30313032"},
      {"2", "b\xe9ta", "-0.5", "0.1", "0", "730179", "0", "86399000", "63082367999000", "2", "0.00", "<null>", "x",
       "<null>"},
      {"3", "charlie", "1.5", "-2.25", "-7", "725830", "1", "36000000", "63716202001000", "5", "-1.23", "0aff0000",
       "hello memo", "<null>"},
  };
  // Starts at 1 because record 0 is the blank one, so record r is compared with the expected row r
  // - 1.
  for (int r = 1; r < 4; ++r) EXPECT_EQ(db.record(r), expected[static_cast<std::size_t>(r - 1)]) << "record " << r;
  EXPECT_EQ(db.messages(), std::vector<std::string>{});

  // Our reader: the first record is the blank one; the header remembers the highest serial.
  const paradox::OpenedTable opened = paradox::open_table(dir.path() / "T.DB");
  // The serials given are 5, 1, blank and 2. The highest counts, not that of the last record
  // given.
  EXPECT_EQ(opened.header.auto_increment, 5);
  const std::vector<std::uint8_t> first = paradox::read_first_record(opened);
  EXPECT_EQ(first, std::vector<std::uint8_t>(first.size(), 0));
  // The comparison above takes its length from the record itself and would hold for an empty one,
  // so the size is checked too.
  ASSERT_FALSE(first.empty());
}

std::vector<std::uint8_t> file_bytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
// Reads two bytes with the low byte first: 0C 01 gives 0x010C. at() throws when the file is too
// short, so a truncated header fails the test.
unsigned u16_at(const std::vector<std::uint8_t>& b, std::size_t at) { return b.at(at) | b.at(at + 1) << 8; }

// Header bytes that neither pxlib nor our reader needs, but the format ties together.
TEST(CreateTable, HeadersOfTheFamilyAgreeAsTheFormatRequires) {
  // One table with a key, a required field and an index, so that all five kinds of file exist and
  // their headers can be compared.
  NewTable t;
  t.fields = {field("Id", 0x04, 4), field("Name", 0x01, 20, true)};
  t.key_fields = 1;
  t.secondary = {index("ByName", {1}, true, true, true)};
  t.records = {{"1", "a"}, {"2", "b"}};
  ScratchDir dir;
  paradox::create_table(dir.path(), "T", t);
  const auto db = file_bytes(dir.path() / "T.DB");
  const auto px = file_bytes(dir.path() / "T.PX");
  const auto val = file_bytes(dir.path() / "T.VAL");
  const auto xg = file_bytes(dir.path() / "T.XG0");
  const auto yg = file_bytes(dir.path() / "T.YG0");

  // The validity file and the index table carry the table's change counter.
  EXPECT_EQ(val.at(0), db.at(0x2E));
  EXPECT_EQ(xg.at(0x2E), db.at(0x2E));
  EXPECT_EQ(val.at(1), 12);
  EXPECT_EQ(val.at(7), 3);  // fields + 1
  // Each file's modification counter: the .DB first, then its indexes.
  EXPECT_LT(u16_at(db, 0x12), u16_at(px, 0x12));
  EXPECT_LT(u16_at(px, 0x12), u16_at(xg, 0x12));
  EXPECT_LT(u16_at(xg, 0x12), u16_at(yg, 0x12));
  for (const auto* f : {&db, &xg}) {
    // Data files: the used header ends after the sort-order name (and the index name), the
    // extension names the level twice, "max blocks" equals the blocks.
    const std::size_t sort_at = 0x58 + u16_at(*f, 0x6E);
    // Reads up to the terminating zero byte, so the name's length comes from the file and not from
    // the test.
    const std::string sort(reinterpret_cast<const char*>(&f->at(sort_at)));
    EXPECT_EQ(sort, "ascii");
    std::size_t end = sort_at + sort.size() + 1;
    // Zero here means that the file has no index name. Otherwise the offset must point right
    // behind the sort order: "ascii" takes 6 bytes with its zero, then "ByName" takes 7.
    if (u16_at(*f, 0x68) != 0) {
      EXPECT_EQ(0x58 + u16_at(*f, 0x68), end);
      end += std::string(reinterpret_cast<const char*>(&f->at(end))).size() + 1;
    }
    EXPECT_EQ(u16_at(*f, 0x51), end);
    EXPECT_EQ(u16_at(*f, 0x58), 0x10Cu);
    EXPECT_EQ(u16_at(*f, 0x5A), 0x10Cu);
    EXPECT_EQ(u16_at(*f, 0x3A), u16_at(*f, 0x0C));
    EXPECT_EQ(f->at(0x56), 0x20);
  }
  EXPECT_EQ(xg.at(0x55), 0x31);  // case-insensitive, descending, unique
  // The word at 0x66 is the offset of the index's field numbers. They count from 1 and carry the
  // high bit for a descending field, so field 1 of the definition becomes 0x8002.
  EXPECT_EQ(u16_at(xg, 0x58 + u16_at(xg, 0x66)), 0x8002u);  // field 2, descending
  // Index files: no data extension; the used header ends after the 261-byte name area.
  EXPECT_EQ(u16_at(px, 0x51), 0x58u + 2 * 1 + 4 + 261);
  EXPECT_EQ(u16_at(yg, 0x51), 0x58u + 2 * 2 + 4 + 261);
  EXPECT_EQ(px.at(0x56), 0);
}

// An index table read through pxlib, one line per record: its values joined by "|".
std::vector<std::string> index_rows(const std::filesystem::path& file) {
  // The rows keep the order of the file, so comparing them also checks the sorting.
  PxFile x(file);
  std::vector<std::string> rows;
  for (int r = 0; r < x.num_records(); ++r) {
    std::string line;
    for (const std::string& v : x.record(r)) line += (line.empty() ? "" : "|") + v;
    rows.push_back(line);
  }
  return rows;
}

TEST(CreateTable, IndexTablesHoldOneSortedEntryPerRecord) {
  // Chosen for ties: "Banana" and "banana" are equal when case is ignored, and the score 5 comes
  // twice.
  const std::vector<Row> records = {{"3", "cherry", "5"}, {"1", "Banana", "7"}, {"2", "apple", "5"}, {"4", "banana", "9"}};
  {
    SCOPED_TRACE("keyed: index fields, key, block number");
    NewTable t;
    t.fields = {field("Id", 0x04, 4), field("Name", 0x01, 10), field("Score", 0x03, 2)};
    t.key_fields = 1;
    t.secondary = {index("NameCI", {1}, true), index("Name", {1}), index("ScoreDown", {2}, false, false, true),
                   index("ScoreName", {2, 1}, false, true)};
    t.records = records;
    ScratchDir dir;
    paradox::create_table(dir.path(), "T", t);
    // Read as name, Id, block. Banana and banana tie without case, and the key decides: 1 before
    // 4.
    EXPECT_EQ(index_rows(dir.path() / "T.XG0"),
              (std::vector<std::string>{"apple|2|1", "Banana|1|1", "banana|4|1", "cherry|3|1"}));
    // With case, the byte values decide: "B" is 0x42 and "a" is 0x61, so Banana comes first.
    EXPECT_EQ(index_rows(dir.path() / "T.XG1"),
              (std::vector<std::string>{"Banana|1|1", "apple|2|1", "banana|4|1", "cherry|3|1"}));
    // Only the index field runs downwards. The two records with score 5 still follow in rising key
    // order, 2 before 3.
    EXPECT_EQ(index_rows(dir.path() / "T.XG2"), (std::vector<std::string>{"9|4|1", "7|1|1", "5|2|1", "5|3|1"}));
    // Score comes first and Name orders the records of equal score; the definition's field order
    // {2, 1} is kept.
    EXPECT_EQ(index_rows(dir.path() / "T.XG3"),
              (std::vector<std::string>{"5|apple|2|1", "5|cherry|3|1", "7|Banana|1|1", "9|banana|4|1"}));
    // The index of an index table: one entry for its one block, keyed by its first record.
    EXPECT_EQ(index_rows(dir.path() / "T.YG0"), (std::vector<std::string>{"apple|2"}));
  }
  {
    SCOPED_TRACE("unkeyed: index fields, record number, block number, offset in the block");
    NewTable t;
    t.fields = {field("Id", 0x04, 4), field("Name", 0x01, 10), field("Score", 0x03, 2)};  // 16-byte records
    t.secondary = {index("Score", {2}), index("NameDown", {1}, true, false, true)};
    t.records = records;
    ScratchDir dir;
    paradox::create_table(dir.path(), "T", t);
    // Without a key the records stay in the order given, so record 3 starts at (3 - 1) * 16 = 32.
    // The two scores of 5 follow in the order of their record numbers.
    EXPECT_EQ(index_rows(dir.path() / "T.XG0"),
              (std::vector<std::string>{"5|1|1|0", "5|3|1|32", "7|2|1|16", "9|4|1|48"}));
    // The names descend, but Banana and banana tie without case and stay in rising record order, 2
    // before 4.
    EXPECT_EQ(index_rows(dir.path() / "T.XG1"),
              (std::vector<std::string>{"cherry|1|1|0", "Banana|2|1|16", "banana|4|1|48", "apple|3|1|32"}));
    EXPECT_EQ(index_rows(dir.path() / "T.YG0"), (std::vector<std::string>{"5|1|1"}));
  }
}

// The three numbers after the key of an index entry: block, record count, 0.
struct EntryTail {
  int block, count, zero;
};
// Takes the last six bytes of the raw record, since pxlib does not give them as fields. A record
// that cannot be read gives -1 three times, which matches no valid block or count.
EntryTail entry_tail(PxFile& f, int recno) {
  std::vector<char> data(static_cast<std::size_t>(PX_get_recordsize(f.doc())));
  if (PX_get_record(f.doc(), recno, data.data()) == nullptr) return {-1, -1, -1};
  auto word = [&](std::size_t at) {
    // Numbers are stored high byte first with the sign bit flipped: the bytes 80 05 make 0x8005,
    // and the XOR gives 5.
    return ((static_cast<unsigned char>(data[at]) << 8) | static_cast<unsigned char>(data[at + 1])) ^ 0x8000;
  };
  const std::size_t n = data.size();
  return {word(n - 6), word(n - 4), word(n - 2)};
}

TEST(CreateTable, ManyRecordsGetATwoLevelPrimaryIndexAndCorrectHints) {
  // 259-byte records: 15 to a 4 KiB block; 7000 records take 467 blocks, more entries than
  // one index block holds.
  NewTable t;
  // 4 + 253 + 2 = 259 bytes per record, which is where the 15 records to a block come from.
  t.fields = {field("Id", 0x04, 4), field("Text", 0x01, 253), field("Group", 0x03, 2)};
  t.key_fields = 1;
  t.secondary = {index("Group", {2})};
  const int count = 7000;
  // Added from the highest key down, so the writer has to reverse them. i % 50 makes the groups 0
  // to 49 with 140 records each, so each group is spread over many data blocks.
  for (int i = count; i >= 1; --i) t.records.push_back({std::to_string(i), "row " + std::to_string(i), std::to_string(i % 50)});
  ScratchDir dir;
  paradox::create_table(dir.path(), "T", t);

  const paradox::OpenedTable opened = paradox::open_table(dir.path() / "T.DB");
  ASSERT_TRUE(opened.primary.has_value());
  EXPECT_EQ(opened.primary->levels, 2);
  EXPECT_EQ(opened.primary->root_block, 1);

  // pxlib finds every record through the index, in key order, and the block each lies in.
  PxFile px(dir.path() / "T.PX");
  // Comes after px for the same reason as above: the index has to outlive the data file that uses
  // it.
  PxFile db(dir.path() / "T.DB");
  ASSERT_TRUE(px.opened() && db.opened());
  ASSERT_TRUE(px.read_primary_index());
  ASSERT_TRUE(db.use_primary_index(px));
  ASSERT_EQ(db.num_records(), count);
  // Filled from what pxlib finds in the data file and used again below to check the block numbers
  // in the index table.
  std::map<int, int> block_of;  // key -> data block
  std::vector<char> data(static_cast<std::size_t>(PX_get_recordsize(db.doc())));
  for (int r = 0; r < count; ++r) {
    int deleted = 0;
    pxdatablockinfo_t info{};
    ASSERT_NE(PX_get_record2(db.doc(), r, data.data(), &deleted, &info), nullptr) << r;
    const std::vector<std::string> values = db.record(r);
    // pxlib counts records from 0 and the keys begin at 1, so record r must hold key r + 1.
    ASSERT_EQ(values[0], std::to_string(r + 1));
    block_of[r + 1] = info.number;
  }
  EXPECT_EQ(block_of[1], 1);
  // (7000 - 1) / 15 + 1 = 467, the last data block. It holds the 10 records left over after 466
  // full blocks.
  EXPECT_EQ(block_of[count], (count - 1) / 15 + 1);

  // The root (block 1) names each lower index block by its first key and the records below it.
  struct Entry {
    // The block of the .PX that the entry lies in, as opposed to tail.block, the block it points
    // to.
    int own_block;
    std::string key;
    EntryTail tail;
  };
  std::vector<Entry> entries;
  std::vector<char> entry(static_cast<std::size_t>(PX_get_recordsize(px.doc())));
  // pxlib lists the entries of both levels in one sequence, so each is kept with its own block to
  // tell them apart.
  for (int e = 0; e < px.num_records(); ++e) {
    int deleted = 0;
    pxdatablockinfo_t info{};
    ASSERT_NE(PX_get_record2(px.doc(), e, entry.data(), &deleted, &info), nullptr);
    entries.push_back({info.number, std::string(entry.data(), 4), entry_tail(px, e)});
  }
  int root_covers = 0;
  for (const Entry& root : entries) {
    // Only block 1 holds root entries; the entries of the lower blocks are looked up as children.
    if (root.own_block != 1) continue;
    std::vector<const Entry*> children;
    for (const Entry& e : entries)
      if (e.own_block == root.tail.block) children.push_back(&e);
    ASSERT_FALSE(children.empty()) << "root entry names block " << root.tail.block;
    EXPECT_NE(root.tail.block, 1);
    // The entries were collected in file order, so the first child is the first entry of its
    // block. The raw key bytes are compared, without decoding.
    EXPECT_EQ(children.front()->key, root.key);
    int sum = 0;
    for (const Entry* c : children) sum += c->tail.count;
    // A root entry's count covers all data records below it, not the number of entries in the
    // lower block.
    EXPECT_EQ(sum, root.tail.count);
    root_covers += root.tail.count;
  }
  // Each record is counted under one root entry, so a block left out or named twice would show in
  // this sum.
  EXPECT_EQ(root_covers, count);
  EXPECT_EQ(px.messages(), std::vector<std::string>{});
  EXPECT_EQ(db.messages(), std::vector<std::string>{});

  // The index table: sorted by group, then key, each entry pointing at its record's block.
  PxFile x(dir.path() / "T.XG0");
  ASSERT_EQ(x.num_records(), count);
  // Lies below the first possible pair, since groups start at 0 and keys at 1.
  std::pair<int, int> previous{-1, -1};
  for (int r = 0; r < count; ++r) {
    const std::vector<std::string> v = x.record(r);
    ASSERT_EQ(v.size(), 3u);
    const std::pair<int, int> group_key{std::stoi(v[0]), std::stoi(v[1])};
    // Strictly less, so a repeated entry fails as well as a wrong order. With count entries of
    // distinct keys, every record has its entry.
    ASSERT_LT(previous, group_key) << r;
    // The block number in the entry must be the one where pxlib found this key in the data file.
    ASSERT_EQ(std::stoi(v[2]), block_of[group_key.second]) << r;
    previous = group_key;
  }
  // Its own index: the entries' counts add up, each entry names the next block.
  PxFile y(dir.path() / "T.YG0");
  // Counts the index-table records passed so far, which is also the number of the first record in
  // the next block.
  int covered = 0;
  for (int e = 0; e < y.num_records(); ++e) {
    const EntryTail tail = entry_tail(y, e);
    EXPECT_EQ(tail.block, e + 1);
    EXPECT_EQ(tail.zero, 0);
    // For entry 0 this is record 0, and for entry 1 the record right after the first block's
    // count. A wrong count therefore shows up as a wrong first key too.
    const std::vector<std::string> first = x.record(covered);
    // Compares Group and Id only, as the .YG entry does not repeat the index table's third field,
    // the block number.
    EXPECT_EQ(y.record(e), std::vector<std::string>(first.begin(), first.begin() + 2));
    covered += tail.count;
  }
  EXPECT_EQ(covered, count);
}

}  // namespace
