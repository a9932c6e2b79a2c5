// Bad inputs as a user meets them: each is refused with one line that names the file and the
// reason, and nothing on disk changes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "child_process.h"
#include "folder_state.h"
#include "paradox/header.h"
#include "platform/bde/table.h"
#include "platform/rtl/exception.h"
#include "scene.h"

namespace reliability {
namespace {

namespace fs = std::filesystem;

// What a case hands back once its scene is prepared: how to call pdx, and what pdx must then say.
struct Expect {
    std::vector<std::string> args;     // pdx's arguments
    std::vector<std::string> phrases;  // each must stand in the error line
};

// One row of the table below. `make` runs inside the test loop on a fresh Scene, so the files it
// prepares exist before the folder is recorded and pdx starts.
struct BadInput {
    const char* what;
    std::function<Expect(Scene&)> make;
};

// A .DB header of 100 bytes: level 7 (or 3.0), unkeyed, blocks of 4 KiB, 255 fields.
std::string header_of_255_fields(int header_size, int version) {
    // Bytes not set below stay zero, so the header is plain apart from its sizes, field count and
    // version.
    std::string b(100, '\0');
    b[0] = '\xff';  // record size 255
    // The header size is stored low byte first: 2048 (0x0800) gives 0 and 8, and 100 gives 100 and
    // 0.
    b[2] = static_cast<char>(header_size & 0xff);
    b[3] = static_cast<char>(header_size >> 8);
    b[4] = 2;
    b[5] = 4;
    b[0x21] = '\xff';
    // The callers pass 12 for level 7 and 3 for level 3.0.
    b[0x39] = static_cast<char>(version);
    return b;
}

// The JSON itself is well formed and the character is valid Unicode, so only the conversion to the
// table's character set can refuse it. The listing and the create case share it and must report
// the same reason.
const std::string kUnrepresentableName =
    R"({"table": "Greek", "fields": [{"name": "Ωmega", "type": "ftString", "size": 4}]})";

// Each case takes a scene and puts one thing wrong in it. A phrase is searched for anywhere in the
// error line; where it starts with the path, it also ties the reason to the right file. The cases
// do not depend on each other or on their order, since each gets its own Scene.
const BadInput kBadInputs[] = {
    {"an alias file that is not INI",
     [](Scene& s) -> Expect {
         s.aliases("this is not\nan alias file\n");
         return {{"aliases"}, {s.at("aliases.ini") + ": line 1 is not an INI line"}};
     }},
    {"a table given as the alias file",
     [](Scene& s) -> Expect {
         s.table("db", config_table());
         // The variable is set directly because the alias file here is the table itself. The two
         // phrases are looked for separately, which leaves the line number between them open.
         s.env.push_back("PDXSCRIBE_ALIASES=" + s.at("db/CONFIG.DB"));
         // Which line: the header's update time can hold a line-feed byte before byte 199.
         return {{"aliases"}, {s.at("db/CONFIG.DB") + ": line ", " is longer than 199 bytes"}};
     }},
    {"an alias whose folder is missing",
     [](Scene& s) -> Expect {
         // The folder "gone" is not created here. The message must give both the alias and the
         // folder it leads to.
         s.alias("GONE", "gone");
         return {{"tables", "GONE"}, {"Database GONE: folder " + s.at("gone") + " does not exist"}};
     }},
    {"an alias whose folder is a file",
     [](Scene& s) -> Expect {
         s.dir.write("notes.txt", "a file");
         // The path exists but has the wrong type, so the reason must differ from that of a
         // missing folder.
         s.alias("NOTES", "notes.txt");
         return {{"tables", "NOTES"}, {"Database NOTES: folder " + s.at("notes.txt") + " is not a folder"}};
     }},
    {"a file given as the folder to list",
     [](Scene& s) -> Expect {
         s.dir.write("notes.txt", "a file");
         // No alias is involved, so the line speaks of a "Folder" and not of a "Database" with its
         // name.
         return {{"tables", s.at("notes.txt")}, {"Folder " + s.at("notes.txt") + " is not a folder"}};
     }},
    {"a file given as the folder to create a table in",
     [](Scene& s) -> Expect {
         s.dir.write("notes.txt", "a file");
         // The definition is valid, which leaves the target as the only reason to refuse.
         s.dir.write("def.json", R"({"table": "T", "fields": [{"name": "A", "type": "ftString", "size": 4}]})");
         return {{"create", "--definition", s.at("def.json"), s.at("notes.txt")}, {"Folder " + s.at("notes.txt") + " is not a folder"}};
     }},
    {"a named pipe as the alias file",
     [](Scene& s) -> Expect {
         s.aliases("");
         // Opening a pipe for reading normally blocks until someone opens it for writing, and
         // nobody does here. The type must be checked before such an open, or the run ends in the
         // timeout.
         s.fifo_at("aliases.ini");
         return {{"aliases"}, {s.at("aliases.ini") + ": is a named pipe, not an alias file"}};
     }},
    {"a named pipe as the table",
     [](Scene& s) -> Expect {
         s.table("db", config_table());
         s.alias("DB", "db");
         // The same danger of waiting forever, now for a file found through an alias and a table
         // name.
         s.fifo_at("db/CONFIG.DB");
         return {{"describe", "DB", "CONFIG"}, {s.at("db/CONFIG.DB") + ": the file is a named pipe, not a regular file"}};
     }},
    {"a folder as the table",
     [](Scene& s) -> Expect {
         s.table("db", config_table());
         s.alias("DB", "db");
         // On Linux a folder can be opened read-only and fails only when read, so this reason
         // needs a look at the file's type.
         s.folder_at("db/CONFIG.DB");
         return {{"listing", "DB", "CONFIG"}, {s.at("db/CONFIG.DB") + ": the file is a folder, not a regular file"}};
     }},
    {"a folder as the primary index",
     [](Scene& s) -> Expect {
         s.table("db", config_table());
         s.alias("DB", "db");
         // The data file is not at fault here, so the line must name the index instead of
         // CONFIG.DB.
         s.folder_at("db/CONFIG.PX");
         return {{"describe", "DB", "CONFIG"}, {s.at("db/CONFIG.PX") + ": the file is a folder, not a regular file"}};
     }},
    {"a named pipe as the validity checks",
     [](Scene& s) -> Expect {
         s.table("db", config_table());
         s.alias("DB", "db");
         // The validity checks are read for describe as well, so a pipe in their place must not
         // make it wait.
         s.fifo_at("db/CONFIG.VAL");
         return {{"describe", "DB", "CONFIG"}, {s.at("db/CONFIG.VAL") + ": the file is a named pipe, not a regular file"}};
     }},
    {"an alias whose folder is a symbolic-link loop",
     [](Scene& s) -> Expect {
         // The link points to its own name, so resolving it never reaches a folder and the system
         // gives up with ELOOP. The text after the path is the system's own.
         fs::create_symlink("loop", s.dir / "loop");
         s.alias("LOOP", "loop");
         return {{"tables", "LOOP"}, {"Database LOOP: folder " + s.at("loop") + ": Too many levels of symbolic links"}};
     }},
    {"a table file that is a symbolic-link loop",
     [](Scene& s) -> Expect {
         s.table("db", config_table());
         s.alias("DB", "db");
         // Unlike the looping alias folder, the folder can be listed here and the failure comes at
         // opening the file.
         s.link_loop_at("db/CONFIG.DB");
         return {{"describe", "DB", "CONFIG"},
                 {s.at("db/CONFIG.DB") + ": the file cannot be opened: Too many levels of symbolic links"}};
     }},
    {"a validity-check file of another table",
     [](Scene& s) -> Expect {
         s.table("db", config_table());
         s.table("other", other_table());
         s.alias("DB", "db");
         // Both tables are called CONFIG, so the file name gives nothing away and the contents
         // must be compared. Without overwrite_existing, copy_file would throw on a CONFIG.VAL
         // that is already there.
         fs::copy_file(s.dir / "other/CONFIG.VAL", s.dir / "db/CONFIG.VAL", fs::copy_options::overwrite_existing);
         return {{"describe", "DB", "CONFIG"},
                 {s.at("db/CONFIG.VAL") + ": validity entry 1 is for the field \"CODE\", which the table does not have"}};
     }},
    {"a primary index of another table",
     [](Scene& s) -> Expect {
         s.table("db", config_table());
         s.table("other", other_table());
         s.alias("DB", "db");
         // The index belongs to a real table, so it can be told apart only by setting its key
         // fields against those of the data file: A8 against I4 in the first position.
         fs::copy_file(s.dir / "other/CONFIG.PX", s.dir / "db/CONFIG.PX", fs::copy_options::overwrite_existing);
         return {{"listing", "DB", "CONFIG"}, {s.at("db/CONFIG.PX") + ": key field 1 is A8 in the index but I4 in the table"}};
     }},
    {"a secondary index of another table",
     [](Scene& s) -> Expect {
         s.table("db", config_table());
         s.table("other", other_table());
         s.alias("DB", "db");
         // The phrase is only a part of the message, enough to show that the index was checked
         // against the table's key.
         fs::copy_file(s.dir / "other/CONFIG.XG0", s.dir / "db/CONFIG.XG0", fs::copy_options::overwrite_existing);
         return {{"describe", "DB", "CONFIG"},
                 {s.at("db/CONFIG.XG0") + ": the index file's fields end neither with the table's 1 key fields"}};
     }},
    {"a header that names 255 fields in a file of 100 bytes",
     [](Scene& s) -> Expect {
         // The header claims 2048 bytes and the file has 100, so it must be refused on its length,
         // before the list of 255 fields is read past the end.
         s.dir.write("wide.db", header_of_255_fields(2048, 12));
         return {{"describe", s.at("wide.db")}, {s.at("wide.db") + ": the file has 100 bytes, fewer than its header size 2048"}};
     }},
    {"255 fields in a level-3.0 header of 100 bytes",
     [](Scene& s) -> Expect {
         // A header size of 100 equals the file's length, so the check of the previous case
         // passes. The next one must catch it: 255 fields cannot fit in 100 bytes, even at one
         // byte each.
         s.dir.write("wide.db", header_of_255_fields(100, 3));
         return {{"listing", s.at("wide.db")}, {s.at("wide.db") + ": the field list of 255 fields runs past the header size 100"}};
     }},
    {"a definition with a field name that Windows-1252 cannot hold",
     [](Scene& s) -> Expect {
         // The reason gives the place inside the JSON, fields[0].name, since the file name alone
         // would not show which field to change.
         s.dir.write("greek.json", kUnrepresentableName);
         return {{"listing", "--definition", s.at("greek.json")},
                 {s.at("greek.json") + ": fields[0].name: the character \"Ω\" has no place in Windows-1252"}};
     }},
    {"creating a table from a name that Windows-1252 cannot hold",
     [](Scene& s) -> Expect {
         s.dir.write("greek.json", kUnrepresentableName);
         // The target folder exists, so the name is the only fault. The folder comparison
         // afterwards shows that no half-made table was left in it.
         fs::create_directories(s.dir / "db");
         return {{"create", "--definition", s.at("greek.json"), s.at("db")},
                 {s.at("greek.json") + ": fields[0].name: the character \"Ω\" has no place in Windows-1252"}};
     }},
};

TEST(BadInputs, EachIsRefusedInOneLineNamingTheFileAndTheReasonAndNothingIsWritten) {
    for (const BadInput& c : kBadInputs) {
        SCOPED_TRACE(c.what);
        Scene s;
        const Expect e = c.make(s);
        // Taken after make and before the run, so the case's own files do not count as changes.
        const FolderState before = folder_state(s.dir.path());
        std::vector<std::string> argv = {PDX_BINARY};
        argv.insert(argv.end(), e.args.begin(), e.args.end());
        ChildLimits limits;
        limits.env = s.env;
        // Bounds the cases with a named pipe, where a wrong open would wait forever.
        limits.timeout_seconds = 20;
        const ChildResult r = run_program(argv, limits);
        EXPECT_FALSE(r.timed_out) << "pdx waited instead of refusing";
        // Exactly 1, the program's own refusal. A child that could not be set up ends with 125,
        // one that could not be run with 127, and one killed by a signal gives -1.
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err.rfind("pdx: ", 0), 0u) << r.err;
        // The first line feed must also be the last character, which allows exactly one line. With
        // empty output both sides would be npos and equal; the check for "pdx: " above catches
        // that.
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "not one line: " << r.err;
        for (const std::string& p : e.phrases) EXPECT_NE(r.err.find(p), std::string::npos) << "wanted: " << p << "\ngot: " << r.err;
        EXPECT_EQ(changes(before, folder_state(s.dir.path())), "");
    }
}

// Files that the user running the program may not read. Root reads them all, so as root the
// program runs as the user "nobody" (uid 65534); without the right to switch users, skipped.
TEST(BadInputs, AFolderOrFileThatTheUserMayNotReadIsRefusedWithTheSystemsReason) {
    ChildLimits limits;
    if (::geteuid() == 0) {
        if (!can_switch_user()) GTEST_SKIP() << "running as root without the right to switch to uid 65534";
        // Set once for all the cases, since they share `limits`.
        limits.as_nobody = true;
    }
    struct {
        const char* what;
        std::function<Expect(Scene&)> make;
    } cases[] = {
        {"an alias folder without read permission",
         [](Scene& s) -> Expect {
             s.table("db", config_table());
             s.alias("DB", "db");
             // Without any permission the folder can be neither listed nor entered, so the failure
             // comes at listing it, before any table is looked at.
             fs::permissions(s.dir / "db", fs::perms::none);
             return {{"tables", "DB"}, {"Database DB: cannot list " + s.at("db") + ": Permission denied"}};
         }},
        {"a table without read permission",
         [](Scene& s) -> Expect {
             s.table("db", config_table());
             s.alias("DB", "db");
             // The folder can still be listed, so the table is found and the refusal comes at
             // opening it.
             fs::permissions(s.dir / "db/CONFIG.DB", fs::perms::none);
             return {{"describe", "DB", "CONFIG"}, {s.at("db/CONFIG.DB") + ": the file cannot be opened: Permission denied"}};
         }},
        {"a secondary index without read permission",
         [](Scene& s) -> Expect {
             s.table("db", config_table());
             s.alias("DB", "db");
             // An index that cannot be read must not be passed over as if the table had none.
             fs::permissions(s.dir / "db/CONFIG.XG0", fs::perms::none);
             return {{"listing", "DB", "CONFIG"}, {s.at("db/CONFIG.XG0") + ": the file cannot be opened: Permission denied"}};
         }},
        {"an alias file without read permission",
         [](Scene& s) -> Expect {
             // The content is a valid alias file, so only the permission can cause the refusal.
             s.aliases("[DB]\nPATH=/tmp\n");
             fs::permissions(s.dir / "aliases.ini", fs::perms::none);
             return {{"aliases"}, {s.at("aliases.ini") + ": Permission denied"}};
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Scene s;
        const Expect e = c.make(s);
        const FolderState before = folder_state(s.dir.path());
        std::vector<std::string> argv = {PDX_BINARY};
        argv.insert(argv.end(), e.args.begin(), e.args.end());
        // Replaced for each scene, while the choice of user carries over from case to case.
        limits.env = s.env;
        const ChildResult r = run_program(argv, limits);
        // A status of 1 and not 125 also shows that the switch of user worked.
        EXPECT_EQ(r.status, 1) << r.err;
        for (const std::string& p : e.phrases) EXPECT_NE(r.err.find(p), std::string::npos) << "wanted: " << p << "\ngot: " << r.err;
        EXPECT_EQ(changes(before, folder_state(s.dir.path())), "");
    }
}

// The engine's view of the setting table when its content is not what the application
// expects (what the application then shows is tested with the application).
TEST(BadInputs, TheSettingTableWithoutARecordOrWithoutTheColourField) {
    {
        SCOPED_TRACE("a CONFIG.db without a record: the value is empty, nothing is raised");
        Scene s;
        s.table("db", config_table(false));
        s.alias("PELMORA", "db");
        // TTable runs in this process and not in a child, so the variable must be set here.
        // Declared before the table, it is destroyed after it.
        const testsupport::ScopedEnv aliases("PDXSCRIBE_ALIASES", s.at("aliases.ini"));
        const FolderState before = folder_state(s.dir.path());
        TTable t;
        t.DatabaseName = "PELMORA";
        t.TableName = "CONFIG.db";
        t.Active = true;
        // The field comes from the table's header, so it is found even though there is no record
        // to give it a value.
        EXPECT_EQ(t.FieldByName("SIDE_BAR_COLOR")->AsString(), "");
        // Closed before the comparison, so that anything written on closing would show too.
        t.Active = false;
        EXPECT_EQ(changes(before, folder_state(s.dir.path())), "");
    }
    {
        SCOPED_TRACE("a CONFIG.db without the field SIDE_BAR_COLOR: FieldByName raises, naming table and field");
        Scene s;
        paradox::NewTable other;
        // A sound table with one record and another field name: it opens normally, and the error
        // can first arise in FieldByName.
        other.fields = {{"COLOUR", paradox::kAlpha, 32, false}};
        other.records = {{"clLime"}};
        s.table("db", other);
        s.alias("PELMORA", "db");
        const testsupport::ScopedEnv aliases("PDXSCRIBE_ALIASES", s.at("aliases.ini"));
        const FolderState before = folder_state(s.dir.path());
        TTable t;
        t.DatabaseName = "PELMORA";
        t.TableName = "CONFIG.db";
        t.Active = true;
        try {
            (void)t.FieldByName("SIDE_BAR_COLOR")->AsString();
            // ADD_FAILURE does not leave the test as FAIL would, so the table is still closed and
            // the folder still compared.
            ADD_FAILURE() << "FieldByName found a field the table lacks";
        } catch (const Exception& e) {
            // The whole message is compared, with the table named as TableName was given,
            // "CONFIG.db".
            EXPECT_EQ(e.Message, "CONFIG.db: Field 'SIDE_BAR_COLOR' not found");
        }
        t.Active = false;
        EXPECT_EQ(changes(before, folder_state(s.dir.path())), "");
    }
}

// A table cut short by someone else after it was opened: the next read is refused, naming
// the file that changed, and never reads past its end.
TEST(BadInputs, ATableThatShrinksWhileItIsOpenIsRefusedAtTheNextRead) {
    // The sizes follow from a header of 2048 bytes and a data block of 4096. Cut to 2048, the
    // header is whole and the block has 0 bytes; 1000 ends inside the header; 3000 leaves 952
    // bytes of the block.
    struct {
        const char* what;
        const char* file;     // cut after opening
        std::uintmax_t size;  // to this size
        bool index_names;     // then GetIndexNames, else the first record's value
        std::string phrase;
    } cases[] = {
        {"the data file loses its data block before the first record is read", "CONFIG.DB", 2048, false,
         ": data block 1 has 0 of its 4096 bytes"},
        {"the data file ends inside its header before the indexes are read again", "CONFIG.DB", 1000, true,
         ": the file has 1000 bytes, fewer than its header size 2048"},
        {"the data file loses its data block before the indexes are read again", "CONFIG.DB", 3000, true,
         ": the file of 3000 bytes ends inside its first data block"},
        {"the secondary index is emptied before the indexes are read again", "CONFIG.XG0", 0, true,
         ": not a Paradox file: the file is empty"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Scene s;
        s.table("db", config_table());
        s.alias("DB", "db");
        const testsupport::ScopedEnv aliases("PDXSCRIBE_ALIASES", s.at("aliases.ini"));
        TTable t;
        t.DatabaseName = "DB";
        t.TableName = "CONFIG";
        t.Active = true;
        // Cut only after Active has opened the table, so the checks made on opening have already
        // passed. It shortens the existing file in place and does not put a new one under its
        // name.
        fs::resize_file(s.dir / "db" / c.file, c.size);
        try {
            // Two ways back to the disk: the index names need the headers again, the field's value
            // needs the data block.
            if (c.index_names) {
                TStringList names;
                t.GetIndexNames(names);
            } else {
                (void)t.FieldByName("SIDE_BAR_COLOR")->AsString();
            }
            ADD_FAILURE() << "the read went on as if nothing had changed";
        } catch (const Exception& e) {
            // The message must begin with the full path and the phrase; what follows is left open.
            EXPECT_EQ(e.Message.rfind(s.at("db/") + c.file + c.phrase, 0), 0u) << e.Message;
        }
    }
}

}  // namespace
}  // namespace reliability
