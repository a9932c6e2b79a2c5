// What create_table refuses: invalid definitions, existing files, a missing folder; and a
// failed write (a file size limit) that must leave no file of the table behind.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "create_support.h"
#include "paradox/atomic_file.h"
#include "paradox/create_table.h"
#include "paradox/error.h"

namespace {

using create_test::ScratchDir;
using paradox::ErrorKind;
using paradox::NewField;
using paradox::NewIndex;
using paradox::NewTable;

// A valid keyed table with a required field and a secondary index, and two records.
NewTable valid_table() {
  NewTable t;
  // Field by field: a Long key, a required Alpha of 20 bytes, a Memo, 4 raw Bytes and a Short. The
  // Memo's size byte counts 10 bytes on top of its leader, so 15 means a leader of 5. The cases
  // below address fields from 0, as in t.fields[2], while the error texts count from 1, as in
  // "field 3".
  t.fields = {{"Id", 0x04, 4}, {"Name", 0x01, 20, true}, {"Note", 0x0C, 15}, {"Raw", 0x18, 4}, {"Z\xe4hler", 0x03, 2}};
  t.key_fields = 1;
  // Indexes field 1, Name, ignoring case and unique, ascending. The two records must therefore
  // differ in Name by more than case.
  t.secondary = {{"ByName", {1}, true, true, false}};
  // One value per field in field order; std::nullopt is a blank. "memo" has 4 bytes and so fits
  // the Memo's leader of 5.
  t.records = {{"1", "one", "memo", "01", "1"}, {"2", "two", std::nullopt, std::nullopt, "2"}};
  return t;
}

// One way to spoil valid_table(), with the refusal it must cause.
struct DefinitionCase {
  const char* what;
  // Gets a fresh valid table by reference; it may alter one member or replace the whole table.
  std::function<void(NewTable&)> change;
  const char* reason;  // part of the error's detail
};

// Each case breaks one rule on an otherwise valid table, so the reason found in the error can be
// tied to that rule. The numeric cases sit just past a limit where there is one: 256 fields, a
// 26-byte name, 33 decimals, a leader of 241.
TEST(CreateTableRefusal, InvalidDefinitionsAreRefusedBeforeAnyFileIsWritten) {
  const DefinitionCase cases[] = {
      {"no fields", [](NewTable& t) { t = NewTable{}; }, "1..255 fields, not 0"},
      {"256 fields", [](NewTable& t) {
         // The index and the five-value records belong to the old fields. Left in place, they
         // would break other rules besides the field count.
         t.secondary.clear();
         t.records.clear();
         t.fields.clear();
         // The names F0 to F255 are distinct and the type is valid, which leaves the count as the
         // only fault.
         for (int i = 0; i < 256; ++i) t.fields.push_back({"F" + std::to_string(i), 0x03, 2});
       }, "1..255 fields, not 256"},
      {"empty name", [](NewTable& t) { t.fields[2].name = ""; }, "field 3 \"\": the name is empty"},
      {"26-byte name", [](NewTable& t) { t.fields[2].name = std::string(26, 'n'); }, "longer than 25 bytes"},
      {"NUL in a name", [](NewTable& t) { t.fields[2].name = std::string("a\0b", 3); }, "NUL"},
      {"line break in a name", [](NewTable& t) { t.fields[2].name = "T\nX"; }, "field 3 \"T\nX\": the name holds the control character 0x0A at byte 2"},
      {"escape in an index name", [](NewTable& t) { t.secondary[0].name = "By\x1b"; }, "secondary index 1: the name holds the control character 0x1B at byte 3"},
      {"same name in other case", [](NewTable& t) { t.fields[2].name = "NAME"; },
       "field 3 \"NAME\" has the same name as field 2 \"Name\""},
      {"same accented name in other case", [](NewTable& t) { t.fields[2].name = "Z\xc4HLER"; }, "field 5 \"Z\xe4hler\" has the same name as field 3"},
      {"unknown type", [](NewTable& t) { t.fields[2].type = 0x07; }, "type code 7 is no Paradox field type"},
      {"Alpha of length 0", [](NewTable& t) { t.fields[1].size_byte = 0; }, "Alpha field needs a length"},
      {"Date of size 8", [](NewTable& t) { t.fields[2] = {"D", 0x02, 8}; }, "a Date field needs size byte 4, not 8"},
      {"Logical of size 2", [](NewTable& t) { t.fields[2] = {"L", 0x09, 2}; }, "a Logical field needs size byte 1"},
      {"BCD with 33 decimals", [](NewTable& t) { t.fields[2] = {"B", 0x17, 33}; }, "0..32 decimals, not 33"},
      {"Memo without leader", [](NewTable& t) { t.fields[2].size_byte = 10; }, "Memo field needs a leader of 1..240"},
      {"Graphic leader of 241", [](NewTable& t) { t.fields[2] = {"G", 0x10, 251}; }, "leader of 0..240 bytes"},
      {"Bytes of length 0", [](NewTable& t) { t.fields[3].size_byte = 0; }, "Bytes field needs a length"},
      {"more key fields than fields", [](NewTable& t) { t.key_fields = 6; }, "the key has 6 fields, the table 5"},
      {"negative key count", [](NewTable& t) { t.key_fields = -1; }, "the key has -1 fields"},
      {"memo key", [](NewTable& t) { t.key_fields = 3; }, "field 3 \"Note\" cannot be a key field"},
      {"unknown sort order", [](NewTable& t) { t.sort_order = "klingon"; }, "sort order \"klingon\" is not known"},
      {"code page 0", [](NewTable& t) { t.codepage = 0; }, "code page 0 is not valid"},
      {"index field out of range", [](NewTable& t) { t.secondary[0].fields = {5}; },
       "field index 5 is outside the table's 5 fields"},
      {"index without fields", [](NewTable& t) { t.secondary[0].fields.clear(); }, "\"ByName\" has no fields"},
      {"index on a memo", [](NewTable& t) { t.secondary[0].fields = {2}; }, "cannot be indexed"},
      {"index on Bytes", [](NewTable& t) { t.secondary[0].fields = {3}; }, "cannot be indexed"},
      {"index naming a field twice", [](NewTable& t) { t.secondary[0].fields = {1, 4, 1}; }, "names field 2 \"Name\" twice"},
      {"index without name", [](NewTable& t) { t.secondary[0].name = ""; }, "secondary index 1: the name is empty"},
      {"two indexes of one name", [](NewTable& t) { t.secondary.push_back({"BYNAME", {4}}); },
       "\"BYNAME\" has the same name as another index"},
      {"eleven indexes", [](NewTable& t) {
         // I0 to I10 are eleven distinct names on the Short field, one index more than the limit
         // of 10.
         t.secondary.clear();
         for (int i = 0; i < 11; ++i) t.secondary.push_back({"I" + std::to_string(i), {4}});
       }, "at most 10 secondary indexes"},
      {"a record with too few values", [](NewTable& t) { t.records[1].pop_back(); }, "record 2 has 4 values for 5 fields"},
      {"a value that does not parse", [](NewTable& t) { t.records[1][4] = "many"; },
       "record 2, field 5 \"Z\xe4hler\": \"many\" is no whole number"},
      {"a value too long", [](NewTable& t) { t.records[0][2] = "longer than five"; }, "record 1, field 3 \"Note\""},
      {"two records with one key", [](NewTable& t) { t.records[1][0] = "1"; }, "records 1 and 2 have the same primary key"},
      {"a unique index value twice, ignoring case", [](NewTable& t) { t.records[1][1] = "ONE"; },
       "records 1 and 2 have the same value in the unique index \"ByName\""},
      {"records too large for a block", [](NewTable& t) {
         // 129 Alpha fields of 255 bytes make a record of 32895 bytes, just over the 32768 of a 32
         // KiB block; 128 of them would take 32640. The field count stays below 255, so that rule
         // is not the one that fires.
         t = NewTable{};
         for (int i = 0; i < 129; ++i) t.fields.push_back({"A" + std::to_string(i), 0x01, 255});
       }, "does not fit in a block of 32 KiB"},
  };
  for (const DefinitionCase& c : cases) {
    SCOPED_TRACE(c.what);
    // A new table and a new folder for each case keep one case's change or leftovers from reaching
    // the next.
    NewTable t = valid_table();
    c.change(t);
    ScratchDir dir;
    try {
      paradox::create_table(dir.path(), "T", t);
      // Reached only when nothing was thrown.
      ADD_FAILURE() << "accepted";
    } catch (const paradox::Error& e) {
      EXPECT_EQ(e.kind(), ErrorKind::Refused);
      // The error names the .DB that would have been made, although no such file exists yet.
      EXPECT_EQ(e.file(), (dir.path() / "T.DB").string());
      EXPECT_NE(e.detail().find(c.reason), std::string::npos) << e.detail();
    }
    // Stands after the try block so that it runs on either outcome: a refusal must leave the
    // folder empty.
    EXPECT_EQ(dir.names(), std::vector<std::string>{});
  }
}

// Gives the refusals above their meaning: the unchanged table has to pass, or a case could be
// refused for a fault of the base table.
TEST(CreateTableRefusal, AValidTableIsAccepted) {
  ScratchDir dir;
  EXPECT_NO_THROW(paradox::create_table(dir.path(), "T", valid_table()));
  // The key brings T.PX, the required field T.VAL and the single index the pair T.XG0 and T.YG0.
  // The Memo field adds no file, as its text lies in the leader.
  EXPECT_EQ(dir.names(), (std::vector<std::string>{"T.DB", "T.PX", "T.VAL", "T.XG0", "T.YG0"}));
}

// The stream is a temporary, closed at the end of the statement, so the content is in the file
// before the caller goes on. An existing file is truncated.
void write_file(const std::filesystem::path& p, const std::string& content) { std::ofstream(p, std::ios::binary) << content; }

// A file that cannot be opened reads as an empty string, so a comparison with the expected content
// also fails when the file is gone.
std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// On a file system that tells case apart, "t.db" and "T.DB" are two names and a plain existence
// check would miss the first. The refusal has to find the file under the spelling it has.
TEST(CreateTableRefusal, AnExistingDataFileInAnyCaseIsNeverOverwritten) {
  for (const char* existing : {"T.DB", "t.db", "T.Db"}) {
    SCOPED_TRACE(existing);
    ScratchDir dir;
    write_file(dir.path() / existing, "keep me");
    write_file(dir.path() / "T.px", "keep me too");
    try {
      paradox::create_table(dir.path(), "T", valid_table());
      ADD_FAILURE() << "accepted";
    } catch (const paradox::Error& e) {
      EXPECT_EQ(e.kind(), ErrorKind::Refused);
      // The error carries the name as it stands in the folder, "t.db" for instance, not the "T.DB"
      // that was to be written.
      EXPECT_EQ(e.file(), (dir.path() / existing).string());
      EXPECT_NE(std::string(e.what()).find("already exists"), std::string::npos) << e.what();
    }
    // Two files are what the test put there, so neither a new file nor a temporary one was left.
    EXPECT_EQ(dir.names().size(), 2u);
    EXPECT_EQ(read_file(dir.path() / existing), "keep me");
    EXPECT_EQ(read_file(dir.path() / "T.px"), "keep me too");
  }
}

// Companions without a data file may be anybody's (a table whose .DB is being copied, or was
// removed by hand): they are refused, named, and kept, unless the caller says they may go.
// Unlocked temporary files are a dead run's and never stand in the way.
TEST(CreateTableRefusal, CompanionsWithoutADataFileAreRefusedUnlessReplaced) {
  // Both cases of letters, and the numbered forms: two hexadecimal digits after X or Y, as in
  // "t.y0a", and a decimal number after XG or YG, which may have two digits, as in "T.XG12".
  for (const char* companion : {"t.px", "T.Val", "t.MB", "T.X02", "t.y0a", "T.XG3", "t.yg0", "T.XG12"}) {
    SCOPED_TRACE(companion);
    ScratchDir dir;
    write_file(dir.path() / companion, "somebody's");
    try {
      paradox::create_table(dir.path(), "T", valid_table());
      ADD_FAILURE() << "accepted";
    } catch (const paradox::Error& e) {
      EXPECT_EQ(e.kind(), ErrorKind::Refused);
      EXPECT_NE(std::string(e.what()).find(companion), std::string::npos) << e.what();
    }
    EXPECT_EQ(dir.names(), (std::vector<std::string>{companion}));
    EXPECT_EQ(read_file(dir.path() / companion), "somebody's");
    // The last argument allows the companions to be replaced. The same folder is used again, so
    // the call meets the very file it has just refused.
    EXPECT_NO_THROW(paradox::create_table(dir.path(), "T", valid_table(), true));
    // The old companion is gone even where the new table has no such file, as with "t.MB" or
    // "T.XG12".
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"T.DB", "T.PX", "T.VAL", "T.XG0", "T.YG0"}));
  }
  ScratchDir dir;
  // Named like a temporary file of a creation, but no process holds a lock on it. The next run has
  // to clear it without being given the replace argument.
  write_file(dir.path() / ".pdxtmp-abcdef-T.DB", "half made");
  EXPECT_NO_THROW(paradox::create_table(dir.path(), "T", valid_table()));
  EXPECT_EQ(dir.names(), (std::vector<std::string>{"T.DB", "T.PX", "T.VAL", "T.XG0", "T.YG0"}));
}

// A run that dies while putting the files in place leaves companions its journal lists: the
// next creation removes those, and only while they are still the files that run placed.
TEST(CreateTableRefusal, ADeadRunsPlacedCompanionsGoButAFilePutInTheirPlaceStays) {
  // Both rounds start from the same leftovers; only the second swaps the placed T.PX for another
  // file of that name.
  for (const bool replaced_meanwhile : {false, true}) {
    SCOPED_TRACE(replaced_meanwhile);
    ScratchDir dir;
    // A real process has to die here: the kernel then closes its descriptors, which drops their
    // locks, while its files stay on disk.
    const pid_t child = ::fork();
    if (child == 0) {
      // Placed by hand as create_table places them: journal first, then the companions.
      std::vector<std::unique_ptr<paradox::PendingFile>> files;
      // Pairs each open descriptor with the final name of its file, which is what the journal
      // takes.
      std::vector<std::pair<int, std::string>> listed;
      for (const char* name : {"T.PX", "T.DB"}) {
        files.push_back(std::make_unique<paradox::PendingFile>(dir.path(), name, name));
        listed.emplace_back(files.back()->fd(), name);
      }
      // The journal comes before the first commit. In the other order, a death between the two
      // steps would leave a T.PX that no journal lists.
      paradox::PlacementJournal journal(dir.path(), "T", "T.DB", listed);
      files[0]->commit_new(dir.path() / "T.PX");
      ::_exit(0);  // dies before the .DB is placed: no destructor runs
    }
    int status = 0;
    // Waiting until the child has ended makes sure that its descriptors are closed before the next
    // creation looks at the leftovers.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(dir.names().size() >= 2u);  // T.PX and the journal (and the unplaced .DB's temporary file)
    if (replaced_meanwhile) {
      // Removing and writing anew puts a different file under the listed name, so a match by name
      // alone would delete the user's file.
      std::filesystem::remove(dir.path() / "T.PX");
      write_file(dir.path() / "T.PX", "the user's");
      EXPECT_THROW(paradox::create_table(dir.path(), "T", valid_table()), paradox::Error);
      // The call is refused because of the user's T.PX, yet the dead run's journal and temporary
      // file are cleared away.
      EXPECT_EQ(dir.names(), (std::vector<std::string>{"T.PX"}));
      EXPECT_EQ(read_file(dir.path() / "T.PX"), "the user's");
    } else {
      // Accepted without the replace argument, since the journal shows that T.PX came from the
      // dead run.
      EXPECT_NO_THROW(paradox::create_table(dir.path(), "T", valid_table()));
      EXPECT_EQ(dir.names(), (std::vector<std::string>{"T.DB", "T.PX", "T.VAL", "T.XG0", "T.YG0"}));
    }
  }
}

TEST(CreateTableRefusal, FilesOfOtherTablesOrKindsDoNotStandInTheWay) {
  ScratchDir dir;
  // Near misses of the companion names: another table's files, one digit after X where two are
  // needed, a letter after XG where a number is needed, and a further extension after .DB.
  for (const char* other : {"TT.DB", "T.txt", "T", "T.X1", "T.XGA", "T.DB.bak", "U.PX"}) write_file(dir.path() / other, "x");
  EXPECT_NO_THROW(paradox::create_table(dir.path(), "T", valid_table()));
  EXPECT_EQ(read_file(dir.path() / "TT.DB"), "x");
}

TEST(CreateTableRefusal, AMissingFolderOrABadTableNameIsRefused) {
  ScratchDir dir;
  try {
    paradox::create_table(dir.path() / "absent", "T", valid_table());
    ADD_FAILURE() << "accepted";
  } catch (const paradox::Error& e) {
    EXPECT_EQ(e.kind(), ErrorKind::NotFound);
    // The missing folder itself is named here, not a file in it.
    EXPECT_EQ(e.file(), (dir.path() / "absent").string());
  }
  // An empty name, one with a path separator and one that means the parent folder: none can be the
  // stem of a file in this folder.
  for (const char* name : {"", "a/b", ".."}) {
    try {
      paradox::create_table(dir.path(), name, valid_table());
      ADD_FAILURE() << "accepted \"" << name << "\"";
    } catch (const paradox::Error& e) {
      EXPECT_EQ(e.kind(), ErrorKind::Refused) << name;
    }
  }
  // Also shows that the folder "absent" was not created on the way.
  EXPECT_EQ(dir.names(), std::vector<std::string>{});
}

// Runs create_table in a child process whose files may not grow beyond `limit` bytes. The
// child's exit status: 0 when it got an Io error naming `expected_file` and the system's
// reason, 1 for another error, 2 when nothing failed.
int create_with_file_size_limit(const std::filesystem::path& dir, const NewTable& t, rlim_t limit,
                                const std::string& expected_file) {
  // The size limit applies to a whole process, so it is set in a child and the test program keeps
  // its own.
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    // With SIGXFSZ ignored, a write beyond the limit fails with EFBIG instead of killing the
    // child, so create_table gets to see an error.
    const rlimit rl{limit, limit};
    ::setrlimit(RLIMIT_FSIZE, &rl);
    try {
      paradox::create_table(dir, "T", t);
      ::_exit(2);
    } catch (const paradox::Error& e) {
      // The error must name the final file, such as T.PX, and not the temporary file that the
      // write went to. "File too large" is the system's text for EFBIG.
      const bool ok = e.kind() == ErrorKind::Io && e.file() == (dir / expected_file).string() &&
                      e.detail().find("File too large") != std::string::npos;
      ::_exit(ok ? 0 : 1);
    } catch (...) {
      ::_exit(1);
    }
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child killed by a signal gives 100 or more, which cannot be mistaken for the exit statuses 0
  // to 2.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + status;
}

TEST(CreateTableRefusal, AFailedWriteRemovesEveryFileOfTheTable) {
  // Small companions and a .DB of several blocks, written last.
  NewTable t = valid_table();
  t.records.clear();
  // The names differ from record to record because the index ByName is unique. Empty strings leave
  // Note and Raw blank.
  for (int i = 1; i <= 1000; ++i) t.records.push_back({std::to_string(i), "name " + std::to_string(i), "", "", "0"});
  ScratchDir sizes;
  // A run without a limit measures the files, so the limit below follows from real sizes.
  paradox::create_table(sizes.path(), "T", t);
  std::uintmax_t largest_companion = 0;
  for (const std::string& name : sizes.names())
    if (name != "T.DB") largest_companion = std::max(largest_companion, std::filesystem::file_size(sizes.path() / name));
  // The second case needs a limit that every companion fits under and the .DB does not.
  ASSERT_LT(largest_companion + 1, std::filesystem::file_size(sizes.path() / "T.DB"));

  // The first file fails; or every companion is written and the .DB, the last, fails.
  const struct {
    rlim_t limit;
    const char* failing;
  } cases[] = {{1000, "T.PX"}, {static_cast<rlim_t>(largest_companion + 1), "T.DB"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failing);
    ScratchDir dir;
    // 0 means that the expected file failed with the expected error; 2 would mean that the limit
    // was never reached.
    EXPECT_EQ(create_with_file_size_limit(dir.path(), t, c.limit, c.failing), 0);
    // In the T.DB case the companions had already been written in full, and they must be gone too.
    EXPECT_EQ(dir.names(), std::vector<std::string>{});
  }
}

}  // namespace
