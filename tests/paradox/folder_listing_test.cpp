// A folder's entries are listed once for many opens, and listed again as soon as they change.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include <fstream>

#include <sys/stat.h>

#include "paradox/blob_file.h"
#include "paradox/create_table.h"
#include "paradox/error.h"
#include "paradox/table_files.h"
#include "support.h"

namespace fs = std::filesystem;
using namespace paradox;

namespace {

void make_table(const fs::path& dir, const std::string& name) {
  NewTable t;
  t.fields = {{"A", 0x01, 4, false}, {"B", 0x04, 4, false}};
  t.key_fields = 1;
  create_table(dir, name, t);
}

// Waits until the folder counts as settled, so that its listing is kept for later opens.
void settle() { std::this_thread::sleep_for(std::chrono::milliseconds(2100)); }

TEST(FolderListing, ChangesToASettledFolderAreSeenAtTheNextOpen) {
  paradox_test::TempDir dir;
  make_table(dir.path(), "T");
  make_table(dir.path(), "U");
  settle();
  EXPECT_FALSE(find_table_files(dir.path(), "T").px.empty());
  EXPECT_THROW(find_table_files(dir.path(), "W"), Error);

  // A table added, a companion removed, a table renamed with the folder's modification time
  // set back to what it was: each shows at the next open.
  make_table(dir.path(), "W");
  EXPECT_NO_THROW(find_table_files(dir.path(), "W"));
  fs::remove(dir.path() / "T.PX");
  EXPECT_TRUE(find_table_files(dir.path(), "T").px.empty());
  EXPECT_TRUE(open_table(dir.path() / "T.DB").files.px.empty());
  settle();
  const auto before = fs::last_write_time(dir.path());
  EXPECT_NO_THROW(find_table_files(dir.path(), "U"));
  fs::rename(dir.path() / "U.DB", dir.path() / "V.DB");
  fs::last_write_time(dir.path(), before);
  EXPECT_THROW(find_table_files(dir.path(), "U"), Error);
  EXPECT_NO_THROW(find_table_files(dir.path(), "V"));
}

// The .MB beside a data file, found in a listing taken once as in a fresh look at the folder.
TEST(FolderListing, TheBlobFileIsFoundInAnyCaseInTheListingTakenBefore) {
  struct Case {
    std::vector<std::string> files;  // besides T.DB
    std::string found;               // "" for none
  } cases[] = {
      {{"T.MB"}, "T.MB"},
      {{"t.mb"}, "t.mb"},
      {{"t.mb", "T.MB"}, "T.MB"},  // the one spelt as the data file
      {{"t.Mb", "t.mB"}, "t.Mb"},  // else the first in name order
      {{"TX.MB", "T.MBX", "T.M", "T"}, ""},
  };
  for (const Case& c : cases) {
    paradox_test::TempDir dir;
    std::ofstream(dir.path() / "T.DB") << "x";
    for (const std::string& f : c.files) std::ofstream(dir.path() / f) << "x";
    const auto folder = snapshot_folder(dir.path());
    const fs::path want = c.found.empty() ? fs::path() : dir.path() / c.found;
    EXPECT_EQ(find_blob_file(*folder, dir.path() / "T.DB"), want) << c.found;
    EXPECT_EQ(find_blob_file(dir.path() / "T.DB"), want) << c.found;
  }
  // A listing does not change afterwards: a .MB made later is not in it.
  paradox_test::TempDir dir;
  const auto folder = snapshot_folder(dir.path());
  std::ofstream(dir.path() / "T.MB") << "x";
  EXPECT_EQ(find_blob_file(*folder, dir.path() / "T.DB"), fs::path());
  EXPECT_EQ(find_blob_file(dir.path() / "T.DB"), dir.path() / "T.MB");
}

TEST(FolderListing, EachEntryIsTakenForWhatItIsOrWhatItsLinkLeadsTo) {
  paradox_test::TempDir dir;
  std::ofstream(dir.path() / "file.db") << "x";
  fs::create_directory(dir.path() / "folder.db");
  fs::create_symlink("file.db", dir.path() / "to-file.db");
  fs::create_directory_symlink("folder.db", dir.path() / "to-folder.db");
  fs::create_symlink("nowhere.db", dir.path() / "dangling.db");
  fs::create_symlink("loop.db", dir.path() / "loop.db");
  ASSERT_EQ(::mkfifo((dir.path() / "pipe.db").c_str(), 0644), 0);
  const struct {
    const char* stem;
    bool regular, directory;
  } cases[] = {
      {"file", true, false},     {"folder", false, true},   {"to-file", true, false}, {"to-folder", false, true},
      {"dangling", false, false}, {"loop", false, false},   {"pipe", false, false},
  };
  const auto folder = snapshot_folder(dir.path());
  EXPECT_EQ(folder->by_stem.size(), std::size(cases));  // and no "." or ".."
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stem);
    const auto it = folder->by_stem.find(c.stem);
    ASSERT_NE(it, folder->by_stem.end());
    ASSERT_EQ(it->second.size(), 1u);
    EXPECT_EQ(it->second[0].name, std::string(c.stem) + ".db");
    EXPECT_EQ(it->second[0].regular, c.regular);
    EXPECT_EQ(it->second[0].directory, c.directory);
  }
  EXPECT_THROW(snapshot_folder(dir.path() / "missing"), Error);
}

// One table's family found by a pass over the folder, and by its names alone, is what the
// whole listing gives: the same files, or the same error. The names here are spelt as the
// lookup by name spells them, so that it finds them on any file system.
TEST(FolderListing, OneTablesFamilyIsFoundAsTheWholeListingFindsIt) {
  const struct {
    std::vector<std::string> files;  // regular files; "name/" a folder, "name>" a link leading nowhere
  } cases[] = {
      {{"T.DB", "T.PX", "T.VAL", "T.X0A", "T.XG3", "T.YG3", "T.MB", "TX.DB", "T.DB.X02", "U.PX", "T"}},
      {{"T.DB", "T.X00", "T.XFF", "T.XGF", "T.XG0", "T.X1"}},
      {{"T.DB", "T.X01/"}},
      {{"T.DB", "T.PX>"}},
      {{"T.DB/", "T.PX"}},
      {{"U.DB"}},
  };
  for (const auto& c : cases) {
    paradox_test::TempDir dir;
    std::string all;
    for (std::string f : c.files) {
      all += f + " ";
      if (f.back() == '/') fs::create_directory(dir.path() / f.substr(0, f.size() - 1));
      else if (f.back() == '>') fs::create_symlink("nowhere", dir.path() / f.substr(0, f.size() - 1));
      else std::ofstream(dir.path() / f) << "x";
    }
    SCOPED_TRACE(all);
    auto found_by = [](const std::function<TableFiles()>& find) { return paradox_test::found_files(find); };
    auto found = [&](const FolderSnapshot& folder) { return found_by([&] { return find_table_files(folder, "T"); }); };
    const std::string want = found(*snapshot_folder(dir.path()));
    EXPECT_EQ(found(*scan_family(dir.path(), "T")), want);
    EXPECT_EQ(found(*scan_family(dir.path(), "t")), want);
    EXPECT_EQ(found(*probe_family(dir.path(), "T")), want);
    EXPECT_EQ(found_by([&] { return find_table_files(dir.path(), "T"); }), want);
  }
  EXPECT_THROW(scan_family("/nonexistent-folder", "T"), Error);
  EXPECT_THROW(probe_family("/nonexistent-folder", "T"), Error);
}

// A table looked up again sees the companions made since, whether the folder had settled or not.
TEST(FolderListing, TheSameTableLookedUpAgainSeesItsNewCompanions) {
  paradox_test::TempDir dir;
  make_table(dir.path(), "T");
  EXPECT_TRUE(find_table_files(dir.path(), "T").secondary.empty());
  std::ofstream(dir.path() / "T.X02") << "x";
  EXPECT_EQ(find_table_files(dir.path(), "T").secondary.size(), 1u);
  settle();
  EXPECT_EQ(find_table_files(dir.path(), "t").secondary.size(), 1u);
  std::ofstream(dir.path() / "t.xg0") << "x";
  EXPECT_EQ(find_table_files(dir.path(), "T").secondary.size(), 2u);
  for (const char* f : {"T.X02", "t.xg0", "T.PX"}) fs::remove(dir.path() / f);
  const OpenedTable t = open_table(dir.path() / "T.DB");
  EXPECT_TRUE(t.files.px.empty());
  EXPECT_TRUE(t.files.secondary.empty());
}

}  // namespace
