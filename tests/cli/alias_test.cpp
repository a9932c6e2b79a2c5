// pdx alias add, remove and show on the user's alias file, which keeps every byte of the
// sections it does not change.
#include <gtest/gtest.h>

#include "common/temp_dir.h"
#include "run_pdx.h"

namespace fs = std::filesystem;

namespace {

using testsupport::TempDir;

// One run of steps on a single alias file: each step relies on what the ones before it left there,
// so their order matters.
TEST(AliasCommand, AddShowAndRemoveKeepTheRestOfTheFileAsItWas) {
    TempDir home;
    // PDXSCRIBE_ALIASES is set to nothing so that a value from the surrounding shell cannot lead
    // pdx to another file; the one under XDG_CONFIG_HOME is then used.
    const std::string env = "HOME=" + home.path().string() + " XDG_CONFIG_HOME=" + (home / "cfg").string() + " PDXSCRIBE_ALIASES=";
    const fs::path file = home / "cfg" / "pdxscribe" / "aliases.ini";
    fs::create_directories(home / "tables");
    fs::create_directories(home / "empty");
    testsupport::copy_corpus("sample-demos/events.db", home / "tables" / "Events.DB");
    const std::string mine = (home / "tables").string();

    // No file yet: made with its folders.
    PdxResult r = run_pdx({"alias", "add", "Mine", mine + "/"}, "", env);
    // The folder was given with a slash at its end, which is gone from both the message and the
    // file.
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "added alias Mine (" + mine + ") to " + file.string() + "\n");
    EXPECT_EQ(slurp(file), "[Mine]\nPATH=" + mine + "\n");

    // A comment and a code page that pdx did not write itself, so a rewrite that normalised the
    // file would show up as a difference.
    const std::string kept = "; my notes\n[Other]\nPATH=" + (home / "empty").string() + "\nCODEPAGE=850\n";
    {
        std::ofstream(file, std::ios::binary | std::ios::app) << kept;
    }
    r = run_pdx({"alias", "add", "gone", (home / "gone").string()}, "", env);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("gone: no such folder"), std::string::npos) << r.err;
    // Alias names ignore case, so MINE meets Mine. With another folder it is refused; with the
    // same folder, in the next step, it succeeds and leaves the entry and its spelling alone.
    r = run_pdx({"alias", "add", "MINE", (home / "empty").string()}, "", env);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("alias Mine exists already for " + mine), std::string::npos) << r.err;
    r = run_pdx({"alias", "add", "MINE", mine}, "", env);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "kept alias Mine (" + mine + ")\n");
    // None of the three attempts since the append changed a byte.
    EXPECT_EQ(slurp(file), "[Mine]\nPATH=" + mine + "\n" + kept);

    r = run_pdx({"alias", "show"}, "", env);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Mine\t" + mine + "\t1 table\nOther\t" + (home / "empty").string() + "\t0 tables\n");
    // An alias whose folder has gone is still shown, with a remark in place of the table count.
    fs::remove(home / "empty");
    r = run_pdx({"alias", "show", "other"}, "", env);
    EXPECT_EQ(r.out, "Other\t" + (home / "empty").string() + "\tno such folder\n");
    r = run_pdx({"alias", "show", "nobody"}, "", env);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "pdx: no alias nobody\n");

    // The tables of the new alias are there for every command.
    r = run_pdx({"tables", "mine"}, "", env);
    EXPECT_EQ(r.out, "Events\n");

    // Removing takes out the two lines of [Mine] only. The note that follows them stands before
    // [Other] and stays, as do the table files in the folder.
    r = run_pdx({"alias", "remove", "mine"}, "", env);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(slurp(file), kept);
    EXPECT_TRUE(fs::exists(home / "tables" / "Events.DB"));
    r = run_pdx({"alias", "remove", "mine"}, "", env);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "pdx: no alias mine\n");
    EXPECT_EQ(slurp(file), kept);

    // Status 2 is for a wrong command line, 1 for a request that could not be met.
    r = run_pdx({"alias"}, "", env);
    EXPECT_EQ(r.status, 2);
}

TEST(AliasCommand, WithoutAnAliasFileTheListsSayWhereTheyLookedAndHowToMakeOne) {
    TempDir home;
    const std::string env = "HOME=" + home.path().string() + " XDG_CONFIG_HOME=" + (home / "cfg").string() + " PDXSCRIBE_ALIASES=";
    // Neither command counts the missing file as an error: standard output stays empty and the
    // hint goes to standard error, so a script that reads the list gets no stray text.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"aliases"}, {"alias", "show"}}) {
        SCOPED_TRACE(args.front());
        const PdxResult r = run_pdx(args, "", env);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find((home / "cfg" / "pdxscribe" / "aliases.ini").string()), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("pdx alias add NAME DIR"), std::string::npos) << r.err;
    }
}

// Regression: one section with an empty PATH= made every alias unusable. Each bad section is
// a warning naming its line, and the other aliases stand.
TEST(AliasCommand, ABadSectionIsAWarningNamingItsLineAndTheOtherAliasesStand) {
    TempDir home;
    fs::create_directories(home / "t");
    const std::string t = (home / "t").string();
    home.write("aliases.ini", "[GOOD]\nPATH=" + t + "\n[BROKEN]\nPATH=\n[NOPATH]\nCODEPAGE=1252\n[GOOD]\nPATH=/elsewhere\n"
                              "[ODD]\nPATH=" + t + "\nCODEPAGE=abc\n[ALSO]\nPATH=" + t + "\n");
    const std::string env = "PDXSCRIBE_ALIASES=" + (home / "aliases.ini").string();
    const std::string f = (home / "aliases.ini").string();
    PdxResult r = run_pdx({"aliases"}, "", env);
    EXPECT_EQ(r.status, 0);
    // Sorted by name, not in the order of the file, where GOOD comes first.
    EXPECT_EQ(r.out, "ALSO\nGOOD\n");
    EXPECT_EQ(r.err, "pdx: " + f + ": line 3: alias [BROKEN] has an empty PATH; it is left out\n"
                     "pdx: " + f + ": line 5: alias [NOPATH] has no PATH; it is left out\n"
                     "pdx: " + f + ": line 7: alias [GOOD] is given a second time (the first is used); it is left out\n"
                     "pdx: " + f + ": line 9: alias [ODD]: CODEPAGE abc is not a code page this system knows; it is left out\n");
    // What is a warning for the list becomes an error once the broken alias itself is asked for.
    r = run_pdx({"tables", "broken"}, "", env);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("line 3: alias [BROKEN] has an empty PATH"), std::string::npos) << r.err;
    r = run_pdx({"alias", "show", "good"}, "", env);
    EXPECT_EQ(r.status, 0);
    // The folder shown is that of the first [GOOD], not /elsewhere.
    EXPECT_EQ(r.out, "GOOD\t" + t + "\t0 tables\n");
}

// Regression: "pdx listing DEMO" with the table forgotten said "DEMO: no such file"; and the
// usage lines showed a word count ("[table(1x)]") where the words belong.
TEST(AliasCommand, AnAliasWithoutItsTableSaysSoAndTheUsageNamesTheWords) {
    TempDir home;
    fs::create_directories(home / "t");
    home.write("aliases.ini", "[DEMO]\nPATH=" + (home / "t").string() + "\n");
    const std::string env = "PDXSCRIBE_ALIASES=" + (home / "aliases.ini").string();
    for (const char* cmd : {"listing", "describe"}) {
        SCOPED_TRACE(cmd);
        PdxResult r = run_pdx({cmd, "demo"}, "", env);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, "pdx: demo is an alias: give one of its tables after it (pdx tables demo lists them)\n");
        // A single word that is no alias is taken as a file name, hence the other message and
        // status 1 instead of 2.
        r = run_pdx({cmd, "nothing"}, "", env);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "pdx: nothing: no such file\n");
        r = run_pdx({cmd, "--help"}, "", env);
        EXPECT_NE(r.out.find(std::string("Usage: pdx ") + cmd + " [OPTIONS] [ALIAS TABLE | FILE.db]\n"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("(1x)"), std::string::npos) << r.out;
    }
}

}  // namespace
