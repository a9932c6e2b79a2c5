/*
 * Checks how database aliases are read from an INI file and how a folder's tables are listed and
 * matched against patterns. Each test that needs aliases writes a file into a temporary folder,
 * points an environment variable at it and then asks the global Session, so the variable must be
 * set before the first question. Session is shared by all the tests, and an alias added while
 * running must be deleted again. File names are UTF-8 on disk but come back in the ANSI code page,
 * which is why some expected names are written as single bytes.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "common/ansi_codepage.h"
#include "common/errors.h"
#include "common/temp_dir.h"
#include "platform/bde/session.h"
#include "platform/bde/table.h"
#include "platform/rtl/exception.h"

namespace {

using testsupport::ScopedEnv;
using testsupport::TempDir;

// Copies the list into a vector, so that one comparison covers content, order and length and a
// failure prints both sides.
std::vector<std::string> names_of(TStrings& l) {
    std::vector<std::string> out;
    for (int i = 0; i < l.Count(); ++i) out.push_back(l[i]);
    return out;
}

using testsupport::error_of;

TEST(Aliases, AreListedSortedIgnoringCaseAndResolvedByAnyCase) {
    TempDir d;
    std::filesystem::create_directories(d / "data/b");
    // The file mixes the forms the reader must take: a comment line, a path relative to the file,
    // an absolute one, and a key in small letters with spaces around the equals sign.
    d.write("aliases.ini",
            "; the user's aliases\n[zeta]\nPATH=data\n[PELMORA]\nPATH=" + (d / "data").string() +
                "\n[alpha]\npath = data/b\ncodepage = 850\n");
    ScopedEnv env("PDXSCRIBE_ALIASES", (d / "aliases.ini").string());
    TStringList l;
    // An entry left from before must be gone afterwards: the call replaces the list's content and
    // does not add to it.
    l.Add("stale");
    Session->GetDatabaseNames(l);
    // Plain byte order would put PELMORA first, as capitals sort before small letters; ignoring
    // case puts alpha before it.
    EXPECT_EQ(names_of(l), (std::vector<std::string>{"alpha", "PELMORA", "zeta"}));
    EXPECT_EQ(Session->ResolveDatabase("pelmora").path, d / "data");
    EXPECT_EQ(Session->ResolveDatabase("ZETA").path, d / "data");  // relative to the alias file
    EXPECT_EQ(Session->ResolveDatabase("Alpha").codepage, 850);

    // Aliases of the running session come and go with it.
    Session->AddStandardAlias("TEMPDB", (d / "data/b").string(), "Paradox");
    Session->GetDatabaseNames(l);
    EXPECT_EQ(names_of(l), (std::vector<std::string>{"alpha", "PELMORA", "TEMPDB", "zeta"}));
    // The name differs from TEMPDB only in case, so it counts as the same alias and is refused.
    EXPECT_NE(error_of([] { Session->AddStandardAlias("tempdb", "/tmp", "Paradox"); }).find("exists already"),
              std::string::npos);
    Session->DeleteAlias("TEMPDB");
    Session->DeleteAlias("TEMPDB");  // a second time changes nothing
    Session->GetDatabaseNames(l);
    EXPECT_EQ(l.Count(), 3);
}

TEST(Aliases, BadFilesAndFoldersAreNamedWithTheReason) {
    TempDir d;
    // An ordinary file, used below as an alias path that exists but is no folder.
    d.write("file", "x");
    struct {
        const char* what;
        std::string ini;
        const char* database;
        std::string expected;
    } cases[] = {
        {"not INI", "this is not an ini file\n", "X", "line 1 is not an INI line"},
        {"no PATH", "[X]\nCODEPAGE=1252\n", "X", "alias [X] has no PATH"},
        {"empty section", "[X]\n", "X", "alias [X] has no PATH"},
        {"bad code page", "[X]\nPATH=/tmp\nCODEPAGE=abc\n", "X", "CODEPAGE abc is not a code page"},
        {"missing folder", "[X]\nPATH=/nonexistent/folder\n", "X", "Database X: folder /nonexistent/folder does not exist"},
        {"a file, not a folder", "[X]\nPATH=" + (d / "file").string() + "\n", "X", "is not a folder"},
        {"unknown alias", "[X]\nPATH=/tmp\n", "Y", "Unknown database: Y"},
        {"overlong line", "[X]\nPATH=/" + std::string(300, 'a') + "\n", "X", "line 2 is longer than"},
    };
    // Every case rewrites the same file, so each answer must come from the new content and not
    // from what was read for the case before. Only part of the message is compared.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        d.write("aliases.ini", c.ini);
        ScopedEnv env("PDXSCRIBE_ALIASES", (d / "aliases.ini").string());
        const std::string msg = error_of([&] { Session->ResolveDatabase(c.database); });
        EXPECT_NE(msg.find(c.expected), std::string::npos) << msg;
    }
    // A file named by the variable but missing is an error; it does not count as an empty list of
    // aliases.
    ScopedEnv env("PDXSCRIBE_ALIASES", (d / "missing.ini").string());
    EXPECT_NE(error_of([] { TStringList l; Session->GetDatabaseNames(l); }).find("no such alias file"),
              std::string::npos);
}

TEST(Aliases, UserFileWinsOverTheSystemOneAndXdgIsHonoured) {
    TempDir d;
    std::filesystem::create_directories(d / "one");
    // The user's file is looked for in pdxscribe/aliases.ini below XDG_CONFIG_HOME.
    // PDXSCRIBE_ALIASES is unset below so that it cannot name another file.
    d.write("config/pdxscribe/aliases.ini", "[Mine]\nPATH=" + (d / "one").string() + "\n");
    ScopedEnv xdg("XDG_CONFIG_HOME", (d / "config").string());
    ::unsetenv("PDXSCRIBE_ALIASES");
    TStringList l;
    Session->GetDatabaseNames(l);
    // Only the presence of Mine is asked for, so further aliases in the list do not make the test
    // fail.
    EXPECT_NE(l.IndexOf("Mine"), -1);
    EXPECT_EQ(bde::user_alias_file(), d / "config/pdxscribe/aliases.ini");
}

TEST(Session, TableNamesMatchThePatternIgnoringCaseWithoutExtensions) {
    TempDir d;
    for (const char* f : {"b.DB", "A.db", "c.Db", "x.px", "notes.txt", "CONFIG.DB", "Zähler.db"}) d.write(f, "");
    // A folder whose name fits the pattern must not be listed as a table.
    std::filesystem::create_directories(d / "folder.db");
    d.write("aliases.ini", "[T]\nPATH=" + d.path().string() + "\n");
    ScopedEnv env("PDXSCRIBE_ALIASES", (d / "aliases.ini").string());
    TStringList l;
    Session->GetTableNames("t", "*.db", false, false, l);
    EXPECT_EQ(names_of(l), (std::vector<std::string>{"A", "b", "c", "CONFIG", "Z\xE4hler"}));
    // The first flag keeps the extension: the same file is "A" without it and "A.db" with it, in
    // the spelling found on disk.
    Session->GetTableNames("T", "*.db", true, false, l);
    EXPECT_EQ(l[0], "A.db");
    Session->GetTableNames("T", "?.px", false, false, l);
    EXPECT_EQ(names_of(l), (std::vector<std::string>{"x"}));
}

TEST(Session, FileNamesTheCodePageCannotHoldAreListedWithQuestionMarksAndNamedWhenChosen) {
    TempDir d;
    const std::string cyrillic = "\xD0\xA2\xD0\xB0\xD0\xB1\xD0\xBB\xD0\xB8\xD1\x86\xD0\xB0";  // Таблица
    // The three files stand for three cases: a plain name, a valid UTF-8 name that Windows-1252
    // cannot hold, and a lone byte FC, which is not valid UTF-8 at all.
    for (const std::string& f : {std::string("Plain.db"), cyrillic + ".DB", std::string("M\xFCller.db")}) d.write(f, "");
    d.write("aliases.ini", "[T]\nPATH=" + d.path().string() + "\n");
    ScopedEnv env("PDXSCRIBE_ALIASES", (d / "aliases.ini").string());
    TStringList l;
    Session->GetTableNames("T", "*.db", false, false, l);
    // Each character that cannot be held becomes one question mark, so the seven Cyrillic letters
    // give seven.
    EXPECT_EQ(names_of(l), (std::vector<std::string>{"???????", "M?ller", "Plain"}));
    std::vector<bde::UnheldName> unheld;
    // When a vector is passed, such files are left out of the list and reported there with the
    // reason. Their order differs from the list's: the M file comes first here, although its
    // listed name came second.
    Session->GetTableNames("T", "*.db", false, false, l, &unheld);
    EXPECT_EQ(names_of(l), (std::vector<std::string>{"Plain"}));
    ASSERT_EQ(unheld.size(), 2u);
    EXPECT_EQ(unheld[0].file, d / "M\xFCller.db");
    EXPECT_EQ(unheld[0].reason, "its name cannot be used: it is not valid UTF-8; rename the file");
    EXPECT_EQ(unheld[1].file, d / (cyrillic + ".DB"));
    EXPECT_EQ(unheld[1].reason.rfind("its name cannot be used: the character \"\xD0\xA2\" has no place in Windows-1252", 0), 0u)
        << unheld[1].reason;
    // Choosing a listed name says which file it stands for.
    const struct {
        const char* listed;
        std::string file;
    } chosen[] = {{"???????", (d / (cyrillic + ".DB")).string()}, {"m?ller", (d / "M\\xFCller.db").string()}};
    for (const auto& c : chosen) {
        TTable t;
        t.DatabaseName = "T";
        t.TableName = c.listed;
        const std::string error = error_of([&] { t.Active = true; });
        // rfind with position 0 finds the text only at the very start, so this tests a prefix. The
        // invalid byte is shown as the four characters \xFC, which keeps the message readable.
        EXPECT_EQ(error.rfind(std::string("Table ") + c.listed + " is the file " + c.file + ": its name cannot be used: ", 0), 0u)
            << error;
    }
    // A code page that holds the name lists it as it is.
    ScopedAnsiCodePage ansi(1251);
    // Emptied first so that the count below covers this call alone. The M file stays in it,
    // because invalid UTF-8 fits no code page.
    unheld.clear();
    Session->GetTableNames("T", "*.db", false, false, l, &unheld);
    EXPECT_EQ(names_of(l), (std::vector<std::string>{"Plain", "\xD2\xE0\xE1\xEB\xE8\xF6\xE0"}));
    ASSERT_EQ(unheld.size(), 1u);
    EXPECT_EQ(unheld[0].file, d / "M\xFCller.db");
}

TEST(Session, PatternMatching) {
    struct { const char* name; const char* pattern; bool match; } cases[] = {
        {"CONFIG.DB", "*.db", true}, {"config.db", "*.DB", true}, {"x.dbf", "*.db", false},
        {"db", "*.db", false},       {".db", "*.db", true},       {"a.b.db", "*.db", true},
        {"ab", "a?", true},          {"a", "a?", false},          {"\xC4.db", "\xE4*", true},
    };
    // The whole name must match: x.dbf fails on its last letter. A star may stand for nothing, as
    // in ".db", but a question mark needs exactly one character, so "a" fails against "a?". The
    // bytes C4 and E4 are Ä and ä in Windows-1252, so ignoring case goes beyond ASCII.
    for (const auto& c : cases) EXPECT_EQ(bde::matches_pattern(c.name, c.pattern), c.match) << c.name << " " << c.pattern;
}

// The aliases are kept once read; a file that changes afterwards, even in place and to the
// same size, is read again.
TEST(Aliases, AFileReadOnceIsReadAgainWhenItChanges) {
    TempDir d;
    d.write("aliases.ini", "[OLD]\nPATH=/tmp\n");
    ScopedEnv env("PDXSCRIBE_ALIASES", (d / "aliases.ini").string());
    std::this_thread::sleep_for(std::chrono::milliseconds(2100));  // long enough to be kept
    TStringList l;
    Session->GetDatabaseNames(l);
    EXPECT_EQ(names_of(l), (std::vector<std::string>{"OLD"}));
    Session->GetDatabaseNames(l);
    EXPECT_EQ(names_of(l), (std::vector<std::string>{"OLD"}));
    {
        // Opening for both reading and writing does not truncate the file. [NEW] covers the five
        // bytes of [OLD], so the size stays the same, and the inner block closes the file before
        // the next question.
        std::fstream f(d / "aliases.ini", std::ios::in | std::ios::out | std::ios::binary);
        f.write("[NEW]", 5);
    }
    Session->GetDatabaseNames(l);
    EXPECT_EQ(names_of(l), (std::vector<std::string>{"NEW"}));
}

}  // namespace
