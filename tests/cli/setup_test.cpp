// pdx setup: the default aliases and their tables on a fresh home, on a home that has some
// of them already, and on alias files it must not touch.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>

#include "bde/pxlib_reader.h"
#include "common/temp_dir.h"
#include "paradox/create_table.h"
#include "paradox/table_files.h"
#include "platform/bde/table.h"
#include "run_pdx.h"

namespace fs = std::filesystem;

namespace {

using testsupport::ScopedEnv;
using testsupport::TempDir;

// Every file below a folder with its bytes.
std::map<std::string, std::string> tree(const fs::path& dir) {
    // Keys are paths relative to the folder, so two snapshots are equal just when the same files
    // hold the same bytes. Folders are not recorded, so a new empty one would go unnoticed.
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        if (e.is_regular_file()) out[fs::relative(e.path(), dir).string()] = slurp(e.path());
    return out;
}

// A home of its own for pdx: HOME, XDG_CONFIG_HOME and XDG_DATA_HOME inside a temporary
// folder, and no PDXSCRIBE_ALIASES.
struct Home {
    TempDir dir;
    fs::path config() const { return dir / "config"; }
    fs::path data() const { return dir / "data"; }
    fs::path alias_file() const { return config() / "pdxscribe" / "aliases.ini"; }
    // The text goes in front of the binary's name on the shell command line. env -u drops a
    // PDXSCRIBE_ALIASES inherited from whoever runs the tests, which would otherwise lead pdx to
    // an alias file outside this home.
    std::string env() const {
        return "env -u PDXSCRIBE_ALIASES HOME=" + shell_quote((dir / "home").string()) +
               " XDG_CONFIG_HOME=" + shell_quote(config().string()) + " XDG_DATA_HOME=" + shell_quote(data().string());
    }
    PdxResult pdx(const std::vector<std::string>& args) const { return run_pdx(args, "", env()); }
};

const std::vector<std::string> kDemoTables = {"Customers", "Events", "Orders", "Parts"};

// Runs setup twice on one home, then reads the tables it made in three ways: with pxlib, through
// pdx listing, and with the engine inside this process.
TEST(Setup, AFreshHomeGetsTheAliasesAndTablesAndASecondRunChangesNothing) {
    Home home;
    const fs::path pelmora = home.data() / "pdxscribe" / "pelmora", demo = home.data() / "pdxscribe" / "demo";
    const PdxResult first = home.pdx({"setup"});
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(first.err, "");
    // The whole output is compared, so its order counts: the aliases first, then the tables,
    // CONFIG before the four of DEMO.
    EXPECT_EQ(first.out, "added alias PELMORA (" + pelmora.string() + ")\n" + "added alias DEMO (" + demo.string() + ")\n" +
                             "created " + (pelmora / "CONFIG.DB").string() + "\n" + "created " +
                             (demo / "Parts.DB").string() + "\n" + "created " + (demo / "Customers.DB").string() + "\n" +
                             "created " + (demo / "Orders.DB").string() + "\n" + "created " +
                             (demo / "Events.DB").string() + "\n");
    EXPECT_EQ(slurp(home.alias_file()),
              "[PELMORA]\nPATH=" + pelmora.string() + "\n[DEMO]\nPATH=" + demo.string() + "\n");

    // Taken between the two runs; comparing it with the tree after the second shows that no file
    // was added, removed or rewritten.
    const auto made = tree(home.dir.path());
    const PdxResult second = home.pdx({"setup"});
    EXPECT_EQ(second.status, 0) << second.err;
    EXPECT_NE(second.out.find("kept alias PELMORA (" + pelmora.string() + ")\n"), std::string::npos) << second.out;
    EXPECT_NE(second.out.find("kept " + (pelmora / "CONFIG.DB").string() + " (exists)\n"), std::string::npos);
    EXPECT_EQ(second.out.find("added"), std::string::npos);
    EXPECT_EQ(second.out.find("created"), std::string::npos);
    EXPECT_EQ(tree(home.dir.path()), made);

    // pxlib reads every table set-up made, with its primary index.
    for (const auto& [name, bytes] : made) {
        if (fs::path(name).extension() != ".DB") continue;
        SCOPED_TRACE(name);
        fs::path db = home.dir / name, px = db;
        px.replace_extension(".PX");
        // A table without a .PX file is handed over with an empty path instead of the name of a
        // file that is not there.
        const auto read = pxcheck::read_with_pxlib(db, fs::exists(px) ? px : fs::path());
        EXPECT_TRUE(read.opened && read.rows_ok && read.index_ok) << (read.messages.empty() ? "" : read.messages[0]);
        EXPECT_GT(read.records, 0);
    }

    // The listing of every sample table.
    for (const auto& t : kDemoTables) {
        const PdxResult listing = home.pdx({"listing", "DEMO", t});
        EXPECT_EQ(listing.status, 0) << listing.err;
        EXPECT_NE(listing.out.find("Table1->TableName= \"" + t + "\";"), std::string::npos) << t;
    }

    // What the engine reads from them.
    ScopedEnv aliases("PDXSCRIBE_ALIASES", home.alias_file().string());
    TTable config;
    config.DatabaseName = "PELMORA";
    // The file on disk is CONFIG.DB; opening it as CONFIG.db also checks that the case of the
    // extension does not matter.
    config.TableName = "CONFIG.db";
    config.Active = true;
    EXPECT_EQ(config.FieldByName("SIDE_BAR_COLOR")->AsString(), "clLime");
    EXPECT_EQ(config.FieldDefs->GetFieldDef(0)->Size, 32);

    // Together the sample tables must show every field type and index kind in the two lists below.
    // Sets drop repeats and sort, so the letters join into one string in character order. A kind
    // that goes missing fails the test, and so does a new one.
    std::set<char> letters;
    std::set<std::string> kinds;
    for (const auto& name : kDemoTables) {
        TTable t;
        t.DatabaseName = "DEMO";
        t.TableName = name;
        t.Active = true;
        for (const auto& f : t.Opened().header.fields) letters.insert(f.letter());
        for (const auto& d : t.FieldDefs->Items())
            if (d.Required) kinds.insert("required field");
        for (const auto& x : t.IndexDefs->Items()) {
            // An index names its fields in one string with semicolons between them, so a semicolon
            // means more than one field.
            const bool composite = x.Fields.find(';') != std::string::npos;
            if (x.Options.Contains(ixPrimary)) kinds.insert(composite ? "primary of two fields" : "primary of one field");
            else kinds.insert(composite ? "composite" : "single-field");
            if (x.Options.Contains(ixCaseInsensitive)) kinds.insert("case-insensitive");
            // Primary indexes are left out, so that "unique" has to come from a secondary index.
            if (x.Options.Contains(ixUnique) && !x.Options.Contains(ixPrimary)) kinds.insert("unique");
            if (x.Options.Contains(ixDescending)) kinds.insert("descending");
        }
    }
    EXPECT_EQ(std::string(letters.begin(), letters.end()), std::string("#$+@ABDFGILMNOSTY"));
    EXPECT_EQ(kinds, (std::set<std::string>{"required field", "primary of one field", "primary of two fields", "composite",
                                            "single-field", "case-insensitive", "unique", "descending"}));
}

// Setup must leave the user's alias text and table as they are, take [pelmora] as the alias
// PELMORA in spite of its case, and add just DEMO.
TEST(Setup, KeepsWhatIsThereByteForByteAndAddsOnlyWhatIsMissing) {
    Home home;
    // An alias file of the user's with comments, another alias, PELMORA elsewhere, and no
    // line end after its last line; in PELMORA's folder a CONFIG.db of different content.
    const fs::path elsewhere = home.dir / "mine";
    paradox::NewTable mine;
    // The default CONFIG has a first field of size 32; size 40 and a second field make this one
    // different, so a table made over it would change the bytes.
    mine.fields = {{"SIDE_BAR_COLOR", paradox::kAlpha, 40, false}, {"OWNER", paradox::kAlpha, 10, false}};
    mine.records = {{"clRed", "me"}};
    fs::create_directories(elsewhere);
    paradox::create_table(elsewhere, "CONFIG", mine);
    // create_table names the file CONFIG.DB. Renamed, it checks that setup finds an existing table
    // whose extension is in lower case.
    fs::rename(elsewhere / "CONFIG.DB", elsewhere / "CONFIG.db");
    // Mixes both kinds of line end and stops without one, so a rewrite that tidied the file would
    // show.
    const std::string old = "; my aliases\r\n[WORK]\r\nPATH=/srv/work\r\n\r\n[pelmora]\nPATH=" + elsewhere.string() +
                            "\nCODEPAGE=1252";
    home.dir.write("config/pdxscribe/aliases.ini", old);
    const auto config_before = slurp(elsewhere / "CONFIG.db");

    const PdxResult r = home.pdx({"setup"});
    ASSERT_EQ(r.status, 0) << r.err;
    const fs::path demo = home.data() / "pdxscribe" / "demo";
    // The line feed before [DEMO] ends the user's last line; without it the header would run on as
    // "CODEPAGE=1252[DEMO]".
    EXPECT_EQ(slurp(home.alias_file()), old + "\n[DEMO]\nPATH=" + demo.string() + "\n");
    EXPECT_NE(r.out.find("kept alias PELMORA (" + elsewhere.string() + ")\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("kept " + (elsewhere / "CONFIG.db").string() + " (exists)\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("added alias DEMO (" + demo.string() + ")\n"), std::string::npos) << r.out;
    EXPECT_EQ(slurp(elsewhere / "CONFIG.db"), config_before);
    // PELMORA points elsewhere, so its default folder must not get a table.
    EXPECT_FALSE(fs::exists(home.data() / "pdxscribe" / "pelmora" / "CONFIG.DB"));
}

// A default table that does not open (cut short, as by an older interrupted set-up) is moved
// aside with every file of it, nothing of it deleted, and made again; set-up says both.
TEST(Setup, ADefaultTableThatDoesNotOpenIsMovedAsideAndMadeAgain) {
    Home home;
    ASSERT_EQ(home.pdx({"setup"}).status, 0);
    const fs::path demo = home.data() / "pdxscribe" / "demo";
    // Parts.DB keeps no more than its first 2048 bytes. The bytes of .PX are saved as well, to
    // show later that the intact files of the table move along unchanged.
    const std::string cut = slurp(demo / "Parts.DB").substr(0, 2048), px = slurp(demo / "Parts.PX");
    {
        std::ofstream(demo / "Parts.DB", std::ios::binary | std::ios::trunc) << cut;
    }
    const PdxResult r = home.pdx({"setup"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Stops at the hyphen because what follows it is not fixed; the loop below matches the files
    // in the same way.
    const std::string moved = "moved aside " + (demo / "Parts.DB").string() + " to " + (demo / "Parts.DB").string() +
                              ".unreadable-";
    EXPECT_NE(r.out.find(moved), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("(the table cannot be opened: " + (demo / "Parts.DB").string()), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("created " + (demo / "Parts.DB").string() + "\n"), std::string::npos) << r.out;
    std::map<std::string, std::string> aside;
    for (const auto& e : fs::directory_iterator(demo)) {
        const std::string name = e.path().filename().string();
        // Files the suffix under the original name: "Parts.PX.unreadable-" and whatever follows
        // becomes "Parts.PX".
        if (name.find(".unreadable-") != std::string::npos) aside[name.substr(0, name.find(".unreadable-"))] = slurp(e.path());
    }
    // The count comes before the lookups because operator[] on a map adds an empty entry for a
    // name that is not there.
    EXPECT_EQ(aside.size(), 7u);  // .DB .PX .VAL and two index pairs
    EXPECT_EQ(aside["Parts.DB"], cut);
    EXPECT_EQ(aside["Parts.PX"], px);
    EXPECT_NO_THROW(paradox::open_table(demo / "Parts.DB"));
    // The moved files are no table: the next run keeps everything.
    const PdxResult again = home.pdx({"setup"});
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(again.out.find("moved aside"), std::string::npos) << again.out;
}

// Files of a default table without its .DB (the user removed it, or copies only some) are
// moved aside as well, never deleted, and the table is made again.
TEST(Setup, FilesOfADefaultTableWithoutItsDataFileAreMovedAsideNotRemoved) {
    Home home;
    ASSERT_EQ(home.pdx({"setup"}).status, 0);
    const fs::path demo = home.data() / "pdxscribe" / "demo";
    const std::string px = slurp(demo / "Parts.PX");
    fs::remove(demo / "Parts.DB");
    const PdxResult r = home.pdx({"setup"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("moved aside " + (demo / "Parts.PX").string()), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("its .DB file is missing"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("created " + (demo / "Parts.DB").string() + "\n"), std::string::npos) << r.out;
    bool kept = false;
    for (const auto& e : fs::directory_iterator(demo))
        kept = kept || (e.path().filename().string().rfind("Parts.PX.unreadable-", 0) == 0 && slurp(e.path()) == px);
    EXPECT_TRUE(kept);
    EXPECT_NO_THROW(paradox::open_table(demo / "Parts.DB"));
}

TEST(Setup, AliasFilesItCannotUseOrMustFollow) {
    {
        // Each block has a fresh Home, so no alias file or table carries over from one case to the
        // next.
        SCOPED_TRACE("an alias file that is not INI: refused, nothing written");
        Home home;
        home.dir.write("config/pdxscribe/aliases.ini", "[WORK]\nPATH=/srv/work\nthis is no INI line\n");
        const auto before = tree(home.dir.path());
        const PdxResult r = home.pdx({"setup"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "pdx: " + home.alias_file().string() + ": line 3 is not an INI line (\"[NAME]\" or \"KEY=value\")\n");
        EXPECT_EQ(r.out, "");
        // Setup has to read the alias file before it makes anything, since a refusal may leave no
        // table behind.
        EXPECT_EQ(tree(home.dir.path()), before);
    }
    {
        SCOPED_TRACE("PDXSCRIBE_ALIASES naming a file not there yet: made, with its folder");
        Home home;
        const fs::path named = home.dir / "elsewhere" / "my-aliases.ini";
        // env handles -u before the assignments, so the variable is first dropped and then set to
        // this file. It has to come after home.env() for that reason.
        const PdxResult r = run_pdx({"setup"}, "", home.env() + " PDXSCRIBE_ALIASES=" + shell_quote(named.string()));
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(slurp(named).rfind("[PELMORA]\nPATH=", 0), 0u);
        // The named file replaces the usual one; aliases are not written to both.
        EXPECT_FALSE(fs::exists(home.alias_file()));
    }
    {
        SCOPED_TRACE("an alias file that is a link: the link stays, the file it names gets the aliases");
        Home home;
        home.dir.write("dotfiles/aliases.ini", "[WORK]\nPATH=/srv/work\n");
        // Setup has not run yet, so the folder that will hold the link must be made here.
        fs::create_directories(home.alias_file().parent_path());
        fs::create_symlink(home.dir / "dotfiles" / "aliases.ini", home.alias_file());
        const PdxResult r = home.pdx({"setup"});
        EXPECT_EQ(r.status, 0) << r.err;
        // Replacing the alias file by renaming a new one over its path would turn the link into a
        // plain file, and the user's own copy would miss the aliases.
        EXPECT_TRUE(fs::is_symlink(home.alias_file()));
        // This file ends with a line feed, so [PELMORA] follows directly, with no extra line as in
        // the case without one.
        EXPECT_NE(slurp(home.dir / "dotfiles" / "aliases.ini").find("[WORK]\nPATH=/srv/work\n[PELMORA]\n"), std::string::npos);
    }
}

}  // namespace
