// Regressions: faults that fuzzing and the bad-input table found, each named for what it
// catches.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "child_process.h"
#include "cli/definition_json.h"
#include "paradox/error.h"
#include "paradox/table_files.h"
#include "platform/bde/aliases.h"
#include "scene.h"

namespace reliability {
namespace {

namespace fs = std::filesystem;

// Opening a named pipe blocks until a writer comes; the readers must refuse it at once.
TEST(Regressions, ANamedPipeInPlaceOfATableOrAnAliasFileIsRefusedInsteadOfWaitedOn) {
    Scene s;
    ::mkfifo(s.at("T.DB").c_str(), 0644);
    ::mkfifo(s.at("aliases.ini").c_str(), 0644);
    ChildLimits limits;
    limits.timeout_seconds = 10;
    const ChildResult table = run_function([&] { paradox::open_table(s.dir / "T.DB"); }, limits);
    EXPECT_FALSE(table.timed_out);
    EXPECT_EQ(table.err, s.at("T.DB") + ": the file is a named pipe, not a regular file");
    const ChildResult aliases = run_function([&] { bde::read_alias_file(s.dir / "aliases.ini"); }, limits);
    EXPECT_FALSE(aliases.timed_out);
    EXPECT_EQ(aliases.err, s.at("aliases.ini") + ": is a named pipe, not an alias file");
}

// A companion that could not be read used to be left out as if it were not there, and the
// table was described without that index or those checks.
TEST(Regressions, ACompanionThatIsNoRegularFileIsAnErrorNotASilentGap) {
    struct {
        const char* file;
        std::function<void(Scene&, const std::string&)> spoil;
        std::string detail;
    } cases[] = {
        {"CONFIG.PX", [](Scene& s, const std::string& f) { s.folder_at(f); }, "the file is a folder, not a regular file"},
        {"CONFIG.XG0", [](Scene& s, const std::string& f) { s.link_loop_at(f); },
         "the file cannot be opened: Too many levels of symbolic links"},
        {"CONFIG.VAL",
         [](Scene& s, const std::string& f) {
             fs::remove(s.dir / f);
             fs::create_symlink("nowhere", s.dir / f);
         },
         "the file cannot be opened: No such file or directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        Scene s;
        s.table("db", config_table());
        c.spoil(s, std::string("db/") + c.file);
        try {
            paradox::open_table(s.dir / "db/CONFIG.DB");
            ADD_FAILURE() << "opened without " << c.file;
        } catch (const paradox::Error& e) {
            EXPECT_EQ(e.kind(), paradox::ErrorKind::Io);
            EXPECT_EQ(e.file(), s.at("db/") + c.file);
            EXPECT_EQ(e.detail(), c.detail);
        }
    }
}

// A line without end (a device, a huge binary file) was held whole before its length was
// checked. /dev/null stays a usable, empty alias file.
TEST(Regressions, AnAliasFileLineWithoutEndIsRefusedBeforeItIsHeldWhole) {
    ChildLimits limits;
    limits.timeout_seconds = 20;
    const ChildResult r = run_function([] { bde::read_alias_file("/dev/zero"); }, limits);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.err, "/dev/zero: line 1 is longer than 199 bytes");
    EXPECT_TRUE(bde::read_alias_file("/dev/null").empty());
}

// The JSON library reports a number beyond a double with its own exception, which escaped
// as an error without the file, the place or the usual wording.
TEST(Regressions, ANumberBeyondTheRangeOfADoubleIsADefinitionErrorWithItsPlace) {
    try {
        cli::parse_definition("{\"table\": \"T\",\n \"fields\": [{\"name\": \"A\", \"size\": 1e400}]}");
        ADD_FAILURE() << "1e400 was taken";
    } catch (const cli::DefinitionError& e) {
        EXPECT_STREQ(e.what(), "line 2, column 35: not valid JSON: number overflow parsing '1e400'");
    }
}

// pdx named a table file that is a link loop "no such file", and a table in the current
// folder "././T.db".
TEST(Regressions, PdxNamesALinkLoopAndATableOfTheCurrentFolderAsTheyAre) {
    Scene s;
    s.table("db", config_table());
    s.link_loop_at("db/CONFIG.DB");
    s.dir.write("empty.db", "");
    ChildLimits limits;
    limits.cwd = s.at("");
    const ChildResult loop = run_program({PDX_BINARY, "describe", s.at("db/CONFIG.DB")}, limits);
    EXPECT_EQ(loop.err, "pdx: " + s.at("db/CONFIG.DB") + ": the file cannot be opened: Too many levels of symbolic links\n");
    const ChildResult here = run_program({PDX_BINARY, "describe", "empty.db"}, limits);
    EXPECT_EQ(here.err, "pdx: ./empty.db: not a Paradox file: the file is empty\n");
}

}  // namespace
}  // namespace reliability
