// The kept index of a folder's table files: its format refuses every damaged or foreign file,
// and a lookup takes it only while the folder has not changed.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <fstream>
#include <random>
#include <thread>

#include "paradox/error.h"
#include "paradox/folder_index.h"
#include "paradox/table_files.h"
#include "common/temp_dir.h"
#include "support.h"

namespace fs = std::filesystem;
using namespace paradox;

using testsupport::ScopedEnv;

namespace {

const FolderStamp kStamp{2049, 123456, 1700000000, 5, 1700000000, 4};

std::string names_of(const std::vector<IndexedEntry>& entries) {
  std::vector<std::string> names;
  for (const IndexedEntry& e : entries) names.push_back(e.name + (e.regular ? "" : e.directory ? "/" : "?") + (e.link ? ">" : ""));
  std::sort(names.begin(), names.end());
  std::string out;
  for (const std::string& n : names) out += (out.empty() ? "" : " ") + n;
  return out;
}

TEST(FolderIndexFormat, EachFamilyComesBackWholeInAnyCaseAndNothingElse) {
  std::vector<IndexedEntry> entries = {
      {"T.DB", true}, {"t.px", true}, {"T.Xg0", true}, {"T.x01", true, false, true}, {"T.X02", false, true},
      {"t.val", false, false, true}, {"TX.DB", true}, {"T.DB.X02", true}, {"U.db", true},
  };
  // Enough other tables that buckets hold several families.
  for (int i = 0; i < 500; ++i) {
    entries.push_back({"S" + std::to_string(i) + ".DB", true});
    entries.push_back({"s" + std::to_string(i) + ".px", true});
  }
  const auto index = FolderIndex::parse(encode_folder_index(kStamp, entries), kStamp);
  ASSERT_NE(index, nullptr);
  for (const char* stem : {"T", "t"}) EXPECT_EQ(names_of(index->family(stem)), "T.DB T.X02/ T.Xg0 T.x01> t.px t.val?>");
  EXPECT_EQ(names_of(index->family("t.db")), "T.DB.X02");
  EXPECT_EQ(names_of(index->family("u")), "U.db");
  EXPECT_EQ(names_of(index->family("S417")), "S417.DB s417.px");
  EXPECT_EQ(names_of(index->family("S5000")), "");
  EXPECT_EQ(names_of(index->family("")), "");
  // An empty folder has an index too.
  const auto empty = FolderIndex::parse(encode_folder_index(kStamp, {}), kStamp);
  ASSERT_NE(empty, nullptr);
  EXPECT_TRUE(empty->family("T").empty());
}

TEST(FolderIndexFormat, DamagedOrForeignBytesAreNoIndex) {
  const std::vector<IndexedEntry> entries = {{"T.DB", true}, {"t.px", true}, {"U.DB", true}, {"U.X01", false, false, true}};
  const std::vector<std::uint8_t> good = encode_folder_index(kStamp, entries);
  ASSERT_NE(FolderIndex::parse(good, kStamp), nullptr);
  // Any single byte changed, anywhere.
  for (std::size_t i = 0; i < good.size(); ++i) {
    for (std::uint8_t flip : {0x01, 0x80}) {
      std::vector<std::uint8_t> bad = good;
      bad[i] ^= flip;
      EXPECT_EQ(FolderIndex::parse(bad, kStamp), nullptr) << "byte " << i << " ^ " << int(flip);
    }
  }
  // Cut short anywhere, or grown.
  for (std::size_t n = 0; n < good.size(); ++n) {
    EXPECT_EQ(FolderIndex::parse(std::vector<std::uint8_t>(good.begin(), good.begin() + n), kStamp), nullptr) << n;
  }
  std::vector<std::uint8_t> longer = good;
  longer.push_back(0);
  EXPECT_EQ(FolderIndex::parse(longer, kStamp), nullptr);
  // Whole and sound, but written for the folder at another moment, or for another folder.
  const std::function<void(FolderStamp&)> moves[] = {
      [](FolderStamp& s) { ++s.ctime_sec; }, [](FolderStamp& s) { ++s.ctime_nsec; }, [](FolderStamp& s) { ++s.mtime_sec; },
      [](FolderStamp& s) { ++s.mtime_nsec; }, [](FolderStamp& s) { ++s.dev; },       [](FolderStamp& s) { ++s.ino; },
  };
  for (std::size_t i = 0; i < std::size(moves); ++i) {
    FolderStamp other = kStamp;
    moves[i](other);
    EXPECT_EQ(FolderIndex::parse(good, other), nullptr) << "field " << i;
  }
  // Names no file system here has.
  EXPECT_TRUE(encode_folder_index(kStamp, std::vector<IndexedEntry>{{std::string(256, 'a') + ".DB", true}}).empty());
}

TEST(FolderIndexFormat, TheIndexKeepsTheTableFilesOnly) {
  for (const char* name : {"T.DB", "t.db", "a.b.Db", "T.PX", "T.val", "T.X00", "T.xfF", "T.XG0", "t.xgf", ".DB"})
    EXPECT_TRUE(is_indexed_name(name)) << name;
  for (const char* name : {"T", "DB", "T.MB", "T.Y01", "T.YG0", "T.X0", "T.X0G", "T.XGG", "T.XG10", "T.DBX", "T.DB~", "T.tv"})
    EXPECT_FALSE(is_indexed_name(name)) << name;
}

bool index_kept_on(const fs::path& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const bool suits = fd >= 0 && folder_index_suits(fd);
  if (fd >= 0) ::close(fd);
  return suits;
}

// A folder of its own, removed afterwards, on the first file system that keeps indexes of the
// build tree, the temporary folder and /dev/shm (a container may have the first two on an
// overlay); empty when none does.
class IndexedDir {
 public:
  IndexedDir() {
    std::error_code ec;
    for (const fs::path& base : {fs::current_path(), fs::temp_directory_path(ec), fs::path("/dev/shm")}) {
      if (base.empty() || !index_kept_on(base)) continue;
      std::random_device rd;
      path_ = base / ("folder-index-test-" + std::to_string(rd()) + std::to_string(rd()));
      if (fs::create_directories(path_, ec)) return;
      path_.clear();
    }
  }
  ~IndexedDir() {
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }
  fs::path operator/(const std::string& name) const { return path_ / name; }

 private:
  fs::path path_;
};

#define SKIP_WHERE_NO_INDEX_IS_KEPT(dir)                                                                    \
  do {                                                                                                      \
    if ((dir).path().empty())                                                                               \
      GTEST_SKIP() << "no folder here is on a file system that keeps indexes (ext4, xfs, btrfs, tmpfs)";    \
  } while (0)

FolderStamp stamp_of(const fs::path& dir) {
  struct stat st;
  EXPECT_EQ(::stat(dir.c_str(), &st), 0);
  return folder_stamp(st);
}

void touch(const fs::path& p) { std::ofstream(p) << "x"; }

// Waits until the folders count as settled: from then on, every change shows in their stamps.
void settle() { std::this_thread::sleep_for(std::chrono::milliseconds(2100)); }

std::string looked_up(const fs::path& dir, const std::string& table) {
  return paradox_test::found_files([&] { return find_table_files(dir, table); });
}
// The same from a listing of the whole folder taken now.
std::string listed(const fs::path& dir, const std::string& table) {
  return paradox_test::found_files([&] { return find_table_files(*snapshot_folder(dir), table); });
}

TEST(FolderIndex, ASettledFolderIsIndexedAndItsIndexTakenUntilTheFolderChanges) {
  IndexedDir root;
  SKIP_WHERE_NO_INDEX_IS_KEPT(root);
  ScopedEnv cache("XDG_CACHE_HOME", (root / "cache").string());
  ScopedEnv on("PDXSCRIBE_NO_CACHE", "");
  const fs::path dir = root / "tables", side = root / "side";
  fs::create_directories(dir);
  fs::create_directories(side);
  for (const char* f : {"T.DB", "t.px", "T.Xg0", "T.MB", "T.YG0", "TX.DB", "U.db", "u.VAL", "u.x03"}) touch(dir / f);
  touch(side / "x01");
  fs::create_symlink("../side/x01", dir / "T.x01");
  settle();

  const std::string want_t = listed(dir, "T"), want_u = listed(dir, "U");
  EXPECT_EQ(want_t, "T.DB t.px  T.x01 T.Xg0");
  EXPECT_EQ(looked_up(dir, "T"), want_t);
  const auto index = read_folder_index(stamp_of(dir));
  ASSERT_NE(index, nullptr) << "no index in " << root / "cache";
  EXPECT_EQ(names_of(index->family("u")), "U.db u.VAL u.x03");
  struct stat st;
  ASSERT_EQ(::stat((*folder_index_file(stamp_of(dir))).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat((root / "cache" / "pdxscribe").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(looked_up(dir, "u"), want_u);
  EXPECT_EQ(looked_up(dir, "T"), want_t);

  // What a link leads to is looked at again, although the folder has not changed.
  fs::remove(side / "x01");
  fs::create_directory(side / "x01");
  EXPECT_EQ(looked_up(dir, "T"), "error: " + (dir / "T.x01").string() + ": the file is a folder, not a regular file");
  fs::remove(side / "x01");
  EXPECT_NE(looked_up(dir, "T").find("the file cannot be opened"), std::string::npos);
  touch(side / "x01");
  EXPECT_EQ(looked_up(dir, "T"), want_t);

  // A companion added, renamed into another case, removed: each is seen at the next lookup,
  // and still once the folder has settled again.
  touch(dir / "t.X05");
  fs::rename(dir / "t.px", dir / "T.PX");
  fs::remove(dir / "u.VAL");
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "just changed" : "settled again");
    EXPECT_EQ(looked_up(dir, "T"), "T.DB T.PX  T.x01 t.X05 T.Xg0");
    EXPECT_EQ(looked_up(dir, "U"), "U.db   u.x03");
    if (round == 0) settle();
  }
  EXPECT_NE(read_folder_index(stamp_of(dir)), nullptr) << "the index is written again for the folder as it is now";
}

TEST(FolderIndex, AnIndexFileIsTakenOnlyWhenItHoldsAndACacheFolderThatCannotBeWrittenIsPassedOver) {
  IndexedDir root;
  SKIP_WHERE_NO_INDEX_IS_KEPT(root);
  ScopedEnv on("PDXSCRIBE_NO_CACHE", "");
  const fs::path cache_home = root / "cache";
  ScopedEnv cache("XDG_CACHE_HOME", cache_home.string());
  // Each case has a folder of its own that this process has not looked at yet.
  enum class Plant { Valid, Truncated, Flipped, OtherStamp, NotAFile, Unwritable, SwitchedOff };
  const Plant plants[] = {Plant::Valid,    Plant::Truncated,  Plant::Flipped,    Plant::OtherStamp,
                          Plant::NotAFile, Plant::Unwritable, Plant::SwitchedOff};
  std::vector<fs::path> dirs;
  for (std::size_t i = 0; i < std::size(plants); ++i) {
    dirs.push_back(root / ("t" + std::to_string(i)));
    fs::create_directories(dirs.back());
    for (const char* f : {"T.DB", "T.PX", "t.x02"}) touch(dirs.back() / f);
  }
  touch(root / "a-file");
  settle();

  for (std::size_t i = 0; i < std::size(plants); ++i) {
    SCOPED_TRACE(i);
    const fs::path& dir = dirs[i];
    const FolderStamp stamp = stamp_of(dir);
    // An index that says the folder holds one more file than it does.
    const std::vector<IndexedEntry> planted_entries = {{"T.DB", true}, {"T.PX", true}, {"t.x02", true}, {"T.X07", true}};
    std::vector<std::uint8_t> planted = encode_folder_index(stamp, planted_entries);
    FolderStamp other = stamp;
    ++other.mtime_nsec;
    if (plants[i] == Plant::OtherStamp) planted = encode_folder_index(other, planted_entries);
    if (plants[i] == Plant::Truncated) planted.resize(planted.size() - 1);
    if (plants[i] == Plant::Flipped) planted[planted.size() / 2] ^= 0x20;
    const fs::path file = *folder_index_file(stamp);
    if (plants[i] == Plant::NotAFile) {
      fs::create_directories(file);
    } else {
      ASSERT_TRUE(write_folder_index(stamp, planted));
    }

    std::optional<ScopedEnv> elsewhere, off;
    if (plants[i] == Plant::Unwritable) elsewhere.emplace("XDG_CACHE_HOME", (root / "a-file").string());
    if (plants[i] == Plant::SwitchedOff) off.emplace("PDXSCRIBE_NO_CACHE", "1");
    const std::string got = looked_up(dir, "T");
    EXPECT_EQ(got, plants[i] == Plant::Valid ? "T.DB T.PX  t.x02 T.X07" : "T.DB T.PX  t.x02");
    if (plants[i] == Plant::Unwritable) {
      EXPECT_TRUE(fs::is_regular_file(root / "a-file"));
    } else if (plants[i] == Plant::SwitchedOff) {
      EXPECT_EQ(FolderIndex::parse(paradox_test::read_bytes(file), stamp)->family("T").size(), 4u) << "the index file was left alone";
    } else if (plants[i] != Plant::NotAFile) {
      const auto now = FolderIndex::parse(paradox_test::read_bytes(file), stamp);
      ASSERT_NE(now, nullptr) << "a bad index is written again";
      EXPECT_EQ(now->family("T").size(), plants[i] == Plant::Valid ? 4u : 3u);
    }
  }
  // No temporary file was left behind.
  for (const auto& e : fs::directory_iterator(cache_home / "pdxscribe"))
    EXPECT_EQ(e.path().extension(), ".index") << e.path();
}

// The cache folder keeps at most kKeptIndexes indexes: writing one more sends the least
// recently written away, down to three quarters; a temporary file left by a program that ended
// goes once it is old, one being written now stays, and nothing else there is touched.
TEST(FolderIndex, TheCacheFolderKeepsTheLatestIndexesAndNothingLeftOver) {
  testsupport::TempDir root;
  const fs::path cache_home = root.path() / "cache";
  ScopedEnv cache("XDG_CACHE_HOME", cache_home.string());
  ScopedEnv on("PDXSCRIBE_NO_CACHE", "");
  const fs::path dir = cache_home / "pdxscribe";
  fs::create_directories(dir);
  // Indexes written an hour ago and before, the oldest first.
  const auto hour_ago = fs::file_time_type::clock::now() - std::chrono::hours(1);
  auto plant = [&](const std::string& name, std::chrono::seconds older) {
    std::ofstream(dir / name) << "x";
    fs::last_write_time(dir / name, hour_ago - older);
  };
  for (std::size_t i = 0; i < kKeptIndexes; ++i)
    plant("folder-1-" + std::to_string(i) + ".index", std::chrono::seconds(kKeptIndexes - i));
  plant("folder-1-9.index.tmp-99999-0", std::chrono::seconds(0));
  std::ofstream(dir / "folder-1-8.index.tmp-99998-0") << "being written";
  plant("notes.txt", std::chrono::seconds(100000));

  // One more folder's index makes kKeptIndexes + 1.
  const std::vector<IndexedEntry> one = {{"T.DB", true}};
  FolderStamp stamp = kStamp;
  ASSERT_TRUE(write_folder_index(stamp, encode_folder_index(stamp, one)));
  std::size_t indexes = 0;
  for (const auto& e : fs::directory_iterator(dir)) indexes += e.path().extension() == ".index";
  EXPECT_EQ(indexes, kKeptIndexes * 3 / 4);
  EXPECT_TRUE(fs::exists(*folder_index_file(stamp))) << "the index just written stays";
  EXPECT_TRUE(fs::exists(dir / ("folder-1-" + std::to_string(kKeptIndexes - 1) + ".index"))) << "the latest stay";
  EXPECT_FALSE(fs::exists(dir / "folder-1-0.index")) << "the oldest go";
  EXPECT_FALSE(fs::exists(dir / "folder-1-9.index.tmp-99999-0"));
  EXPECT_TRUE(fs::exists(dir / "folder-1-8.index.tmp-99998-0"));
  EXPECT_TRUE(fs::exists(dir / "notes.txt"));

  // Below the limit nothing goes.
  ++stamp.ino;
  ASSERT_TRUE(write_folder_index(stamp, encode_folder_index(stamp, one)));
  std::size_t after = 0;
  for (const auto& e : fs::directory_iterator(dir)) after += e.path().extension() == ".index";
  EXPECT_EQ(after, kKeptIndexes * 3 / 4 + 1);
}

}  // namespace
