// Every real table of the corpus: opened by our reader, compared with the corpus README's
// description and with pxlib's reading of the same file.
#include <gtest/gtest.h>
extern "C" {
#include <paradox.h>
}

#include <fstream>
#include <map>
#include <sstream>

#include "paradox/error.h"
#include "paradox/record.h"
#include "paradox/table_files.h"
#include "support.h"

namespace fs = std::filesystem;
using namespace paradox;
using paradox_test::corpus_dir;
using paradox_test::corpus_tables;
using paradox_test::corpus_relative;

namespace {

// One row of the README's table of corpus tables.
struct Described {
  int version = 0;
  int fields = 0;
  int keys = 0;
  long records = 0;
  bool px = false;
  std::string secondary;  // "X02(A), XG0(B+C)", without the [+Y..] part
  bool val = false;
  std::string types;      // "+4,A5,N8"
};

std::vector<std::string> cells(const std::string& line) {
  std::vector<std::string> out;
  std::stringstream ss(line);
  std::string cell;
  std::getline(ss, cell, '|');  // before the first bar
  while (std::getline(ss, cell, '|')) {
    const auto b = cell.find_first_not_of(' ');
    const auto e = cell.find_last_not_of(' ');
    out.push_back(b == std::string::npos ? "" : cell.substr(b, e - b + 1));
  }
  return out;
}

// The README writes bytes outside ASCII as \xNN.
std::string unescape(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 3 < s.size() + 0 && s[i + 1] == 'x') {
      out += static_cast<char>(std::stoi(s.substr(i + 2, 2), nullptr, 16));
      i += 3;
    } else {
      out += s[i];
    }
  }
  return out;
}

std::map<std::string, Described> readme_tables() {
  std::map<std::string, Described> out;
  std::ifstream in(corpus_dir() / "README.md");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("| ", 0) != 0) continue;
    const auto c = cells(line);
    if (c.size() < 12 || c[1].find('(') == std::string::npos) continue;
    Described d;
    d.version = std::stoi(c[1].substr(c[1].find('(') + 1));
    d.fields = std::stoi(c[2]);
    d.keys = std::stoi(c[3]);
    d.records = std::stol(c[4]);
    d.px = c[5] == "yes";
    d.secondary = unescape(c[6].substr(0, c[6].find(" [")));
    d.val = c[7] == "yes";
    d.types = c[10];
    out[c[0]] = d;
  }
  return out;
}

std::string upper(std::string s) {
  for (auto& ch : s) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return s;
}

std::string describe_secondary(const OpenedTable& t) {
  std::string out;
  for (std::size_t i = 0; i < t.secondary.size(); ++i) {
    if (i) out += ", ";
    out += upper(t.files.secondary[i].extension().string().substr(1)) + "(";
    for (std::size_t j = 0; j < t.secondary[i].fields.size(); ++j) {
      if (j) out += "+";
      out += t.header.fields[static_cast<std::size_t>(t.secondary[i].fields[j])].name;
    }
    out += ")";
  }
  return out;
}

std::string describe_types(const TableHeader& h) {
  std::string out;
  for (std::size_t i = 0; i < h.fields.size(); ++i) {
    if (i) out += ",";
    out += h.fields[i].letter();
    out += std::to_string(h.fields[i].size_byte);
  }
  return out;
}

void quiet(pxdoc_t*, int, const char*, void*) {}

// pxlib's view of a table: its field list and its first record.
struct PxlibReading {
  bool opened = false;
  std::vector<Field> fields;
  int keys = 0;
  long records = 0;
  unsigned long encryption = 0;
  std::vector<std::uint8_t> first_record;
};

PxlibReading read_with_pxlib(const fs::path& file) {
  PxlibReading out;
  pxdoc_t* doc = PX_new2(quiet, nullptr, nullptr, nullptr);
  if (PX_open_file(doc, file.c_str()) < 0) {
    PX_delete(doc);
    return out;
  }
  out.opened = true;
  const pxhead_t* h = doc->px_head;
  for (int i = 0; i < h->px_numfields; ++i) {
    const pxfield_t& f = h->px_fields[i];
    Field ours;
    ours.name = f.px_fname;
    ours.type = static_cast<std::uint8_t>(f.px_ftype);
    // pxlib keeps a BCD field's decimals apart and its length at 17.
    ours.size_byte = static_cast<std::uint8_t>(ours.type == kBcd ? f.px_fdc : f.px_flen);
    ours.record_bytes = f.px_flen;
    out.fields.push_back(ours);
  }
  out.keys = h->px_primarykeyfields;
  out.records = h->px_numrecords;
  out.encryption = h->px_encryption;
  if (h->px_numrecords > 0) {
    std::vector<char> buf(static_cast<std::size_t>(h->px_recordsize));
    if (PX_get_record(doc, 0, buf.data())) out.first_record.assign(buf.begin(), buf.end());
  }
  PX_close(doc);
  PX_delete(doc);
  return out;
}

class CorpusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    PDX_REQUIRE_CORPUS();
    PX_boot();
  }
  static OpenedTable open(const std::string& rel) { return open_table(corpus_dir() / rel); }
};

}  // namespace

TEST_F(CorpusTest, EveryTableOpensAsTheReadmeDescribesIt) {
  const auto described = readme_tables();
  const auto tables = corpus_tables();
  ASSERT_FALSE(tables.empty());
  EXPECT_EQ(tables.size(), described.size()) << "every table of the README is in the folder and the other way round";
  for (const fs::path& file : tables) {
    const std::string rel = corpus_relative(file);
    SCOPED_TRACE(rel);
    OpenedTable t;
    try {
      t = open_table(file);
    } catch (const Error& e) {
      ADD_FAILURE() << "refused: " << e.what();
      continue;
    }
    const auto it = described.find(rel);
    ASSERT_NE(it, described.end()) << "not in the README";
    const Described& d = it->second;
    EXPECT_EQ(t.header.version_id, d.version);
    EXPECT_EQ(static_cast<int>(t.header.fields.size()), d.fields);
    EXPECT_EQ(t.header.key_fields, d.keys);
    EXPECT_EQ(static_cast<long>(t.header.num_records), d.records);
    EXPECT_EQ(!t.files.px.empty(), d.px);
    EXPECT_EQ(t.primary.has_value(), d.keys > 0);
    if (t.primary) {
      EXPECT_EQ(t.primary->key_fields, d.keys);
    }
    EXPECT_EQ(describe_secondary(t), d.secondary);
    EXPECT_EQ(t.validity.has_value(), d.val);
    EXPECT_EQ(describe_types(t.header), d.types);
  }
}

TEST_F(CorpusTest, FieldListsAndFirstRecordsEqualPxlibs) {
  int compared = 0;
  for (const fs::path& file : corpus_tables()) {
    SCOPED_TRACE(corpus_relative(file));
    const PxlibReading px = read_with_pxlib(file);
    if (!px.opened) continue;  // pxlib cannot read every level; the README test covers those
    ++compared;
    const OpenedTable t = open_table(file);
    ASSERT_EQ(t.header.fields.size(), px.fields.size());
    for (std::size_t i = 0; i < px.fields.size(); ++i) {
      SCOPED_TRACE("field " + std::to_string(i + 1));
      EXPECT_EQ(t.header.fields[i].name, px.fields[i].name);
      EXPECT_EQ(t.header.fields[i].type, px.fields[i].type);
      EXPECT_EQ(t.header.fields[i].size_byte, px.fields[i].size_byte);
      EXPECT_EQ(t.header.fields[i].record_bytes, px.fields[i].record_bytes);
    }
    EXPECT_EQ(t.header.key_fields, px.keys);
    EXPECT_EQ(static_cast<long>(t.header.num_records), px.records);
    EXPECT_EQ(t.header.encrypted, px.encryption != 0);
    if (t.header.encrypted) {
      EXPECT_EQ(t.header.encryption_key, px.encryption);
    }
    EXPECT_EQ(read_first_record(t), px.first_record);
  }
  EXPECT_GT(compared, 80);
}

// The interesting index files, named after what each one shows.
TEST_F(CorpusTest, SecondaryIndexesCarryTheirNamesFieldsAndFlags) {
  struct Case {
    const char* table;
    std::size_t index;
    const char* name;
    std::vector<int> fields;
    bool composite, maintained, case_insensitive, descending;
    std::vector<bool> descending_fields;
  };
  const Case cases[] = {
      // single-field maintained index named after its field
      {"paradoxdriver/db/CUSTOMER.DB", 0, "", {5}, false, true, false, false, {false}},
      // composite index of a level-5 keyed table, not case-insensitive
      {"paradoxdriver/joins/fk4.db", 0, "reference", {1, 3}, true, true, false, false, {false, false}},
      // unkeyed level-7 table: not maintained, descending as a whole and in its field
      {"paradoxdriver/joins/indexed.db", 0, "Descending", {0}, true, false, true, true, {true}},
      // a single-field index stored as .XGn because it is named differently and case-insensitive
      {"paradoxdriver/db/AREACODES.DB", 0, "ste", {1}, true, true, true, false, {false}},
      // six index fields
      {"paradox-reader-cs/zakazky.db", 0, "ISKUPINA", {1, 2, 3, 4, 6, 10}, true, true, true, false,
       {false, false, false, false, false, false}},
      // field 12 (extension X0C) of a keyed table, stored with a record pointer
      {"pxlib-testdata/TypSammlung.DB", 1, "", {11}, false, false, false, false, {false}},
      // an index on a key field
      {"sample-demos/items.db", 1, "ByOrderNo", {0}, true, true, true, false, {false}},
      // stale field numbers (3, 4) after a restructure: the stored names decide
      {"sample-demos/events.db", 0, "Date_Time", {3, 4}, true, true, true, false, {false, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.table) + " index " + std::to_string(c.index));
    const OpenedTable t = open(c.table);
    ASSERT_GT(t.secondary.size(), c.index);
    const SecondaryIndexInfo& x = t.secondary[c.index];
    EXPECT_EQ(x.name, c.name);
    EXPECT_EQ(x.fields, c.fields);
    EXPECT_EQ(x.composite_file, c.composite);
    EXPECT_EQ(x.maintained, c.maintained);
    EXPECT_EQ(x.case_insensitive, c.case_insensitive);
    EXPECT_EQ(x.descending, c.descending);
    EXPECT_EQ(x.descending_fields, c.descending_fields);
    EXPECT_FALSE(x.unique);
  }
}

TEST_F(CorpusTest, ValidityChecksGiveRequiredAndDefaultPerField) {
  struct Case {
    const char* table;
    std::vector<bool> required, has_default;
    bool layout_known;
  };
  const Case cases[] = {
      {"paradoxdriver/joins/C.DB", {true, true, false}, {false, false, false}, true},  // C, A required
      {"paradoxdriver/fields/logical.db", {true}, {true}, true},  // required with a default
      {"paradoxdriver/joins/paradox-ascii.db", {true}, {false}, true},
      {"paradoxdriver/joins/multiple.db", {false, true, false, false}, {false, false, false, false}, true},
      {"sample-demos/orders.db",  // footer order differs from the table's field-number array
       {false, true, false, false, true, false, false, false, false, false, false, false, false, false, false, false, false,
        false, false, false, false},
       std::vector<bool>(21, false), true},
      {"paradoxdriver/areas/ZIPCODES.DB", {false, false, false}, {false, false, false}, true},  // pictures only
      {"pxlib-testdata/TypSammlung.DB", std::vector<bool>(14, false), std::vector<bool>(14, false), true},  // level 7
      {"paradoxdriver/mtdemo/EMPLOYEE.DB", {false, false, false}, {false, false, false}, false},  // level 3.x layout
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table);
    const OpenedTable t = open(c.table);
    ASSERT_TRUE(t.validity.has_value());
    EXPECT_EQ(t.validity->layout_known, c.layout_known);
    EXPECT_EQ(t.validity->required, c.required);
    EXPECT_EQ(t.validity->has_default, c.has_default);
  }
  // The level-7 file's picture belongs to its first field: its footer has the long name area.
  EXPECT_TRUE(open("pxlib-testdata/TypSammlung.DB").validity->has_picture[0]);
  EXPECT_TRUE(open("paradoxdriver/joins/joinb.db").validity->has_lookup[0]);
}

// The referential-integrity rules under which a table refers to another: the referring
// table's .VAL keeps them, the master's .VAL lists the same rule from its side only.
TEST_F(CorpusTest, ReferenceRulesOfTheReferringTable) {
  struct Rule {
    const char* name;
    const char* master;
    std::vector<int> fields;
    std::vector<std::string> field_names;
    std::vector<int> master_fields;
  };
  struct Case {
    const char* table;
    std::vector<Rule> rules;
  };
  const Case cases[] = {
      {"sample-demos/orders.db", {{"RefCustinOrders", "customer.db", {1}, {"CustNo"}, {1}}}},
      {"sample-demos/items.db",
       {{"CheckPartNo", "parts.db", {2}, {"PartNo"}, {1}}, {"RefOrders", "orders.db", {0}, {"OrderNo"}, {1}}}},
      {"sample-demos/customer.db", {}},  // master only
      {"paradoxdriver/joins/C.DB", {{"Reference A", "A.db", {1}, {"A"}, {1}}, {"Reference B", "B.db", {2}, {"B"}, {1}}}},
      // Two fields, apart in the table, onto a two-field key.
      {"paradoxdriver/joins/fk4.db", {{"reference", "two.db", {1, 3}, {"FK1", "FK"}, {1, 2}}}},
      {"paradoxdriver/joins/primary.db", {}},
      {"paradoxdriver/mtdemo/EMPLOYEE.DB", {}},  // level 3.x layout
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table);
    const OpenedTable t = open(c.table);
    ASSERT_TRUE(t.validity.has_value());
    const auto& got = t.validity->references;
    ASSERT_EQ(got.size(), c.rules.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].name, c.rules[i].name);
      EXPECT_EQ(got[i].master_file, c.rules[i].master);
      EXPECT_EQ(got[i].fields, c.rules[i].fields);
      EXPECT_EQ(got[i].field_names, c.rules[i].field_names);
      EXPECT_EQ(got[i].master_fields, c.rules[i].master_fields);
    }
  }
}

TEST_F(CorpusTest, HeaderDetailsOfTheLevels) {
  struct Case {
    const char* table;
    const char* level;
    int header_size, block_size, codepage;
    const char* sort_order;
    bool encrypted;
  };
  const Case cases[] = {
      {"paradoxdriver/mtdemo/AMOUNT.DB", "3.0", 359, 1024, 0, "", false},
      {"paradoxdriver/areas/STATES.DB", "3.0", 221, 1024, 0, "", false},
      {"paradoxdriver/fields/date35.db", "3.5", 2048, 2048, 0, "", false},
      {"paradoxdriver/encrypt/encrypted35.db", "3.5", 2048, 2048, 0, "", true},
      {"paradoxdriver/encrypt/encrypted.db", "5.x", 2048, 2048, 850, "ascii", true},
      {"paradoxdriver/areas/ZIPCODES.DB", "4.x", 2048, 2048, 437, "ascii", false},
      {"paradoxdriver/db/AREACODES.DB", "7.x", 2048, 16384, 1252, "DBWINUS0", false},
      {"paradoxdriver/db/ROMAN8.db", "4.x", 2048, 2048, 0, "BLROM800", false},
      {"paradoxdriver/db/GENERAL.DB", "5.x", 2048, 2048, 936, "china", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table);
    const OpenedTable t = open(c.table);
    EXPECT_EQ(t.header.level, c.level);
    EXPECT_EQ(t.header.header_size, c.header_size);
    EXPECT_EQ(t.header.block_size, c.block_size);
    EXPECT_EQ(t.header.codepage, c.codepage);
    EXPECT_EQ(t.header.sort_order, c.sort_order);
    EXPECT_EQ(t.header.encrypted, c.encrypted);
  }
  // Keyed without its primary index file: the key still comes from the table.
  const OpenedTable states = open("paradoxdriver/areas/STATES.DB");
  EXPECT_TRUE(states.files.px.empty());
  ASSERT_TRUE(states.primary.has_value());
  EXPECT_EQ(states.primary->key_fields, 1);
  // The highest auto-increment value handed out so far.
  EXPECT_EQ(open("paradoxdriver/db/CUSTOMER.DB").header.auto_increment, 44);
}

TEST_F(CorpusTest, FirstRecordValuesAsText) {
  struct Case {
    const char* table;
    std::vector<std::string> values;
  };
  const Case cases[] = {
      // decrypted with the stored value and the block number
      {"paradoxdriver/encrypt/encrypted.db", {"1", "Value 1"}},
      {"paradoxdriver/encrypt/encrypted35.db", {"1", "Test 1"}},
      {"paradoxdriver/db/ORDERS.DB", {"1001", "1221", "04/03/1988", "04/05/1988", "UPS", "7320", "7320", "0", "FOB", "Credit", "Apr"}},
      {"paradoxdriver/fields/date7.db", {"01/01/2018", "10:00:00"}},
      {"paradoxdriver/fields/timestamp.db", {""}},  // a blank first value
      {"paradoxdriver/fields/logical.db", {"True"}},
      // the third field's stored digits are not all decimal (pxlib reads the same nibbles)
      {"paradoxdriver/fields/bcd.db", {"1.23", "1", "0.1229999999999999980?00?00000??4?"}},
      // autoincrement, Alpha, a memo's leader, a date
      {"paradoxdriver/db/CUSTOMER.DB",
       {"1", "Luke", "Justice", "luke@fun.com", "4-976 Sugarloaf Hwy", "Santa Cruz", "CA", "94766",
        "Small comment (less 100 symbols)", "02/02/1996"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table);
    const OpenedTable t = open(c.table);
    const auto rec = read_first_record(t);
    ASSERT_EQ(rec.size(), static_cast<std::size_t>(t.header.record_size));
    std::vector<std::string> got;
    for (std::size_t i = 0; i < t.header.fields.size(); ++i) got.push_back(field_text(t.header, static_cast<int>(i), rec));
    EXPECT_EQ(got, c.values);
  }
}
