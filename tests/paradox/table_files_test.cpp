// The file edge: finding a table's family in a folder, in any letter case, and naming the
// file at fault.
#include <gtest/gtest.h>

#include "paradox/error.h"
#include "paradox/table_files.h"
#include "support.h"

namespace fs = std::filesystem;
using namespace paradox;
using paradox_test::corpus_dir;
using paradox_test::read_bytes;
using paradox_test::TempDir;
using paradox_test::write_bytes;

namespace {

// joins/C.DB with its companions copied under mixed-case names, plus files that must be
// ignored (.Y02, .MB, another table).
class MixedCaseFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    PDX_REQUIRE_CORPUS();
    const fs::path src = corpus_dir() / "paradoxdriver" / "joins";
    copy(src / "C.DB", "X.DB");
    copy(src / "C.PX", "x.px");
    copy(src / "C.VAL", "X.Val");
    copy(src / "C.X03", "x.X03");
    copy(src / "C.X02", "X.x02");
    copy(src / "C.Y02", "x.y02");
    copy(src / "A.db", "XY.db");
    write_bytes(dir.path() / "X.MB", {1, 2, 3});
  }
  void copy(const fs::path& from, const std::string& to) { fs::copy_file(from, dir.path() / to); }
  TempDir dir;
};

}  // namespace

TEST_F(MixedCaseFolder, FindsTheFamilyWhateverTheCaseOfNameAndExtensions) {
  for (const char* name : {"X", "x", "X.DB", "x.db", "X.db"}) {
    SCOPED_TRACE(name);
    const TableFiles f = find_table_files(dir.path(), name);
    EXPECT_EQ(f.db.filename(), "X.DB");
    EXPECT_EQ(f.px.filename(), "x.px");
    EXPECT_EQ(f.val.filename(), "X.Val");
    ASSERT_EQ(f.secondary.size(), 2u);
    EXPECT_EQ(f.secondary[0].filename(), "X.x02");
    EXPECT_EQ(f.secondary[1].filename(), "x.X03");
  }
}

TEST_F(MixedCaseFolder, OpensWithItsCompanions) {
  const OpenedTable t = open_table(dir.path() / "X.DB");
  ASSERT_TRUE(t.primary.has_value());
  EXPECT_EQ(t.primary->key_fields, 1);
  EXPECT_GT(t.primary->entries, 0u);
  ASSERT_EQ(t.secondary.size(), 2u);
  EXPECT_EQ(t.secondary[0].fields, std::vector<int>{1});
  EXPECT_EQ(t.secondary[1].fields, std::vector<int>{2});
  ASSERT_TRUE(t.validity.has_value());
  EXPECT_EQ(t.validity->required, (std::vector<bool>{true, true, false}));
  EXPECT_EQ(read_first_record(t).size(), 12u);
  // A data file opened by its path finds its companions by its own name, whatever it ends in.
  copy(dir.path() / "X.DB", "X.bak");
  const OpenedTable b = open_table(dir.path() / "X.bak");
  EXPECT_EQ(b.files.px.filename(), "x.px");
  EXPECT_EQ(b.secondary.size(), 2u);
}

TEST_F(MixedCaseFolder, ABrokenCompanionIsAnErrorNamingIt) {
  auto bytes = read_bytes(dir.path() / "X.x02");
  bytes.resize(100);
  write_bytes(dir.path() / "X.x02", bytes);
  try {
    open_table(dir.path() / "X.DB");
    FAIL() << "opened";
  } catch (const Error& e) {
    EXPECT_EQ(e.kind(), ErrorKind::Truncated);
    EXPECT_EQ(e.file(), (dir.path() / "X.x02").string());
  }
  // A primary index of another table.
  fs::copy_file(corpus_dir() / "paradoxdriver" / "db" / "SERVER.PX", dir.path() / "x.px", fs::copy_options::overwrite_existing);
  try {
    open_table(dir.path() / "X.DB");
    FAIL() << "opened";
  } catch (const Error& e) {
    EXPECT_EQ(e.kind(), ErrorKind::Corrupt);
    EXPECT_EQ(e.file(), (dir.path() / "x.px").string());
    EXPECT_NE(e.detail().find("the index has 2 key fields, the table 1"), std::string::npos) << e.detail();
  }
}

TEST(TableFiles, MissingFolderOrTableIsNotFound) {
  TempDir dir;
  struct Case {
    fs::path folder;
    const char* table;
    const char* reason;
  };
  const Case cases[] = {
      {dir.path() / "nowhere", "CONFIG", "no table \"CONFIG\": the folder does not exist"},
      {dir.path(), "CONFIG.db", "no table \"CONFIG.db\" in the folder"},
  };
  write_bytes(dir.path() / "CONFIG.px", {0});  // a companion alone is no table
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table);
    try {
      find_table_files(c.folder, c.table);
      FAIL() << "found";
    } catch (const Error& e) {
      EXPECT_EQ(e.kind(), ErrorKind::NotFound);
      EXPECT_EQ(e.file(), c.folder.string());
      EXPECT_EQ(e.detail(), c.reason);
    }
  }
  try {
    open_table(dir.path() / "CONFIG.db");
    FAIL() << "opened";
  } catch (const Error& e) {
    EXPECT_EQ(e.kind(), ErrorKind::NotFound);
    EXPECT_EQ(e.file(), (dir.path() / "CONFIG.db").string());
  }
}

TEST(TableFiles, OpensOnlyHeadersAndReadsOneBlock) {
  PDX_REQUIRE_CORPUS();
  // ZIPCODES.DB is 1 KiB shorter than its block count says: its header and first block are
  // whole, so it opens and its first record reads.
  const OpenedTable t = open_table(corpus_dir() / "paradoxdriver" / "areas" / "ZIPCODES.DB");
  EXPECT_EQ(t.db_file_size, 1405952u);
  const auto rec = read_first_record(t);
  ASSERT_EQ(rec.size(), 32u);
  // An empty table has no first record.
  EXPECT_TRUE(read_first_record(open_table(corpus_dir() / "rparadox" / "empty.db")).empty());
}

TEST(TableFiles, FamilyInMemoryParsesLikeTheFiles) {
  PDX_REQUIRE_CORPUS();
  const fs::path dir = corpus_dir() / "sample-demos";
  FamilyBytes fam;
  fam.db = {"custoly.db", read_bytes(dir / "custoly.db")};
  fam.px = NamedBytes{"custoly.px", read_bytes(dir / "custoly.px")};
  fam.secondary = {{"custoly.x07", read_bytes(dir / "custoly.x07")}, {"custoly.xg0", read_bytes(dir / "custoly.xg0")}};
  const OpenedTable mem = parse_table_family(fam);
  const OpenedTable disk = open_table(dir / "custoly.db");
  EXPECT_EQ(mem.header.fields, disk.header.fields);
  ASSERT_EQ(mem.secondary.size(), disk.secondary.size());
  for (std::size_t i = 0; i < mem.secondary.size(); ++i) {
    EXPECT_EQ(mem.secondary[i].name, disk.secondary[i].name);
    EXPECT_EQ(mem.secondary[i].fields, disk.secondary[i].fields);
  }
  EXPECT_EQ(first_record_of(fam, mem.header), read_first_record(disk));
  // Only the header in memory, with the real size given: the same table.
  FamilyBytes head;
  head.db = {"custoly.db", std::vector<std::uint8_t>(fam.db.bytes.begin(), fam.db.bytes.begin() + mem.header.header_size)};
  head.db_file_size = fam.db.bytes.size();
  EXPECT_EQ(parse_table_family(head).header.fields, disk.header.fields);
  head.db_file_size.reset();
  EXPECT_THROW(parse_table_family(head), Error);  // records but no data block
}
