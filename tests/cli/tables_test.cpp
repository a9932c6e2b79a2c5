// pdx on real tables: describe, listing, aliases, tables, listing --all.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <thread>
#include <nlohmann/json.hpp>

#include "common/temp_dir.h"
#include "paradox/folder_index.h"
#include "run_pdx.h"

namespace {

namespace fs = std::filesystem;
using testsupport::TempDir;

// Runs pdx with argument lists and checks its exit status, its output and its error text against
// real tables and the same tables spoiled on purpose. MixedFolder builds a folder of four tables,
// of which two can be listed and two fail, and an alias file naming it, so runs over the whole
// folder are expected to end with status 1 and "2 of 4 tables failed". Many expectations compare
// two ways to the same listing, such as one thread against four or a kept index against a fresh
// reading. Tests on real tables skip themselves when the corpus is absent.
std::string corpus(const std::string& p) { return (testsupport::corpus() / p).string(); }

// A folder mixing real tables, files that only pretend to be tables, and other files.
struct MixedFolder {
    // dir is constructed before this body runs, so the copies have a folder to go to. Names differ
    // in case on purpose: CUSTOMER.DB, country.db and Empty.DB must all count as tables.
    MixedFolder() {
        for (const char* ext : {"DB", "PX", "X06", "Y06", "MB"})
            testsupport::copy_corpus(std::string("paradoxdriver/db/CUSTOMER.") + ext, dir / (std::string("CUSTOMER.") + ext));
        testsupport::copy_corpus("sample-demos/country.db", dir / "country.db");
        testsupport::copy_corpus("sample-demos/country.px", dir / "country.px");
        // This one and Empty.DB have a table's extension but not its contents, so they appear
        // among the tables yet fail when read.
        testsupport::copy_corpus("not-paradox/customer.db", dir / "x.db");  // SQLite
        testsupport::copy_corpus("not-paradox/empty.db", dir / "Empty.DB");
        dir.write("notes.txt", "not a table");
        // The tests expect no table for this name, since nothing stands before the extension.
        dir.write(".db", "an extension without a table name");
        // The alias file lies in the very folder it names, so it is also one of the files there
        // that are not tables.
        dir.write("aliases.ini", "[Mixed]\nPATH=" + dir.path().string() + "\n");
    }
    // An environment assignment to be put before the command, quoted because the path goes through
    // a shell.
    std::string env() const { return "PDXSCRIBE_ALIASES=" + shell_quote((dir / "aliases.ini").string()); }
    TempDir dir;
};

// The process id of a program that has ended, for what an interrupted run leaves behind.
pid_t a_program_that_has_ended() {
    // The child ends at once and waitpid reaps it. Without the wait it would stay a zombie, whose
    // id still counts as an existing process.
    const pid_t pid = ::fork();
    // _exit skips the exit handlers and stream buffers inherited from the test program, which
    // would otherwise run or be written twice.
    if (pid == 0) ::_exit(0);
    ::waitpid(pid, nullptr, 0);
    return pid;
}

TEST(PdxTables, DescribeJsonFeedsListingAndEqualsTheTableListing) {
    SKIP_WITHOUT_CORPUS();
    for (const char* t : {"sample-demos/custoly.db", "paradoxdriver/db/CUSTOMER.DB", "paradoxdriver/joins/indexed.db",
                          "pxlib-testdata/TypSammlung.DB", "paradoxdriver/encrypt/encrypted.db"}) {
        SCOPED_TRACE(t);
        auto described = run_pdx({"describe", "--json", corpus(t)});
        ASSERT_EQ(described.status, 0) << described.err;
        // The definition goes in on standard input, named by "-". Anything the listing needs that
        // the JSON lost would show as a difference from the direct listing.
        auto from_json = run_pdx({"listing", "--definition", "-"}, described.out);
        auto direct = run_pdx({"listing", corpus(t)});
        ASSERT_EQ(direct.status, 0) << direct.err;
        EXPECT_EQ(from_json.out, direct.out);
        // The table name is the file name without folder and extension, in its own case:
        // custoly.db gives "custoly", CUSTOMER.DB gives "CUSTOMER".
        EXPECT_NE(direct.out.find("    Table1->TableName= \"" + fs::path(t).stem().string() + "\";\n"), std::string::npos);
    }
    auto j = nlohmann::json::parse(run_pdx({"describe", "--json", corpus("sample-demos/custoly.db")}).out);
    EXPECT_EQ(j["level"], "5.x");
    EXPECT_EQ(j["codepage"], 437);
    EXPECT_EQ(j["fields"].size(), 14u);
    EXPECT_EQ(j["fields"][13]["type_name"], "ftMemo");
    // Indexes keep their order in the JSON, so position 2 is the third one, and its file is a
    // companion named after the table.
    EXPECT_EQ(j["indexes"][2]["name"], "Names");
    EXPECT_EQ(j["indexes"][2]["file"], "custoly.xg0");
}

TEST(PdxTables, DescribeTextNamesLevelCodePageFieldsAndIndexes) {
    SKIP_WITHOUT_CORPUS();
    auto r = run_pdx({"describe", corpus("paradoxdriver/joins/indexed.db")});
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char* part : {"level:      7.x", "code page:  1252", "records:    0", "encrypted:  no", "Indexed",
                             "ftInteger", "Descending", "ixDescending", "(not maintained)"})
        EXPECT_NE(r.out.find(part), std::string::npos) << part << "\n" << r.out;
    auto enc = run_pdx({"describe", corpus("paradoxdriver/encrypt/encrypted35.db")});
    EXPECT_NE(enc.out.find("encrypted:  yes"), std::string::npos) << enc.out;
}

TEST(PdxTables, AliasesTablesAndTheirErrors) {
    SKIP_WITHOUT_CORPUS();
    MixedFolder m;
    auto aliases = run_pdx({"aliases"}, "", m.env());
    EXPECT_EQ(aliases.status, 0) << aliases.err;
    EXPECT_EQ(aliases.out, "Mixed\n");
    // The alias is written "Mixed" in the file; asking for "mixed" shows that case does not
    // matter.
    auto tables = run_pdx({"tables", "mixed"}, "", m.env());
    EXPECT_EQ(tables.status, 0) << tables.err;
    // Names come without extensions and sorted without regard to case: by bytes, "CUSTOMER" and
    // "Empty" would come before "country". The bad tables are named too, as listing names does not
    // depend on their contents being readable.
    EXPECT_EQ(tables.out, "country\nCUSTOMER\nEmpty\nx\n");
    // A folder's path works in place of an alias, here without the alias file in the environment.
    auto by_dir = run_pdx({"tables", m.dir.path().string()});
    EXPECT_EQ(by_dir.out, tables.out);
    auto alias_flag = run_pdx({"--aliases", (m.dir / "aliases.ini").string(), "listing", "Mixed", "country"});
    EXPECT_EQ(alias_flag.status, 0) << alias_flag.err;

    // Each args needs at least two entries, because args[1] labels a failed expectation below.
    struct { std::vector<std::string> args; const char* err; } failures[] = {
        {{"tables", "NoSuchAlias"}, "NoSuchAlias: no alias and no folder of that name"},
        {{"listing", "Mixed", "x"}, "x.db: not a Paradox file: an SQLite 3 database"},
        {{"describe", "Mixed", "nothere"}, "nothere"},
        {{"describe", (m.dir / "Empty.DB").string()}, "the file is empty"},
        {{"describe", (m.dir / "missing.db").string()}, "missing.db: no such file"},
    };
    for (const auto& f : failures) {
        auto r = run_pdx(f.args, "", m.env());
        EXPECT_EQ(r.status, 1) << f.args[1];
        EXPECT_EQ(r.out, "");
        // One newline means the whole error is a single line, with nothing on standard output
        // beside it.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_NE(r.err.find(f.err), std::string::npos) << r.err;
    }
}

TEST(PdxTables, ListingAllGoesOnPastBadTablesAndNeverOverwrites) {
    SKIP_WITHOUT_CORPUS();
    MixedFolder m;
    TempDir out;
    // out exists already and is empty, so the run writes straight into a folder that is there.
    auto r = run_pdx({"listing", "--all", "Mixed", "-o", out.path().string()}, "", m.env());
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("x.db: not a Paradox file"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Empty.DB: not a Paradox file: the file is empty"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("2 of 4 tables failed"), std::string::npos) << r.err;
    // A listing from a run over the folder must be the same text, byte for byte, as the output for
    // that one table.
    EXPECT_EQ(slurp(out / "CUSTOMER.txt"), run_pdx({"listing", "Mixed", "CUSTOMER"}, "", m.env()).out);
    EXPECT_TRUE(fs::exists(out / "country.txt"));
    EXPECT_FALSE(fs::exists(out / "x.txt"));

    // Replaces the listing from the first run with text pdx would not write, so any overwriting
    // can be seen.
    out.write("country.txt", "mine");
    auto again = run_pdx({"listing", "--all", "Mixed", "-o", out.path().string()}, "", m.env());
    EXPECT_EQ(again.status, 1);
    EXPECT_NE(again.err.find("country.txt: exists already"), std::string::npos) << again.err;
    EXPECT_EQ(slurp(out / "country.txt"), "mine");
    auto forced = run_pdx({"listing", "--all", "Mixed", "-o", out.path().string(), "--force"}, "", m.env());
    // With --force the same file is replaced, so the refusal above came from the file being there.
    EXPECT_NE(slurp(out / "country.txt"), "mine");
    EXPECT_EQ(fs::remove(out / "country.txt"), true);
}

TEST(PdxTables, ListingAllOnThreadsIntoTheTablesOwnFolderEqualsOneTableAtATime) {
    SKIP_WITHOUT_CORPUS();
    MixedFolder m;
    // What interrupted runs left: the temporary files of a program that has ended are removed,
    // those of one still running (this test) are not.
    const pid_t ended = a_program_that_has_ended();
    // The process id in the name is what tells a leftover from a file in use: both names end in
    // "-7.tmp" and differ only in whose id they hold.
    const std::string stale = ".pdx-listing-" + std::to_string(ended) + "-7.tmp";
    const std::string live = ".pdx-listing-" + std::to_string(::getpid()) + "-7.tmp";
    m.dir.write(stale, "half a list");
    m.dir.write(live, "being written");

    std::string first_err;
    for (const char* jobs : {"1", "4"}) {
        SCOPED_TRACE(jobs);
        // The second round finds the listings of the first in the same folder, so without --force
        // it would fail on them instead of comparing thread counts.
        auto r = run_pdx({"listing", "--all", "Mixed", "-o", m.dir.path().string(), "-j", jobs, "--force"}, "", m.env());
        EXPECT_EQ(r.status, 1);
        if (first_err.empty()) first_err = r.err;
        // Four threads must report the failures in the same words and order as one, whichever
        // table is finished first.
        EXPECT_EQ(r.err, first_err);
        for (const char* t : {"CUSTOMER", "country"})
            EXPECT_EQ(slurp(m.dir / (std::string(t) + ".txt")), run_pdx({"listing", "Mixed", t}, "", m.env()).out) << t;
        EXPECT_FALSE(fs::exists(m.dir / stale));
        EXPECT_TRUE(fs::exists(m.dir / live));
        int temporaries = 0;
        // rfind with position 0 tests for a prefix, and each match adds 1.
        for (const auto& e : fs::directory_iterator(m.dir.path()))
            temporaries += e.path().filename().string().rfind(".pdx-listing-", 0) == 0;
        // The one left is the live file planted above, so the run cleared away its own temporary
        // files as well.
        EXPECT_EQ(temporaries, 1);
    }
    EXPECT_NE(first_err.find("2 of 4 tables failed"), std::string::npos) << first_err;
    // -j goes with --all. Given for a single table it ends with 2, a different status from the 1
    // of tables that fail.
    EXPECT_EQ(run_pdx({"listing", "Mixed", "country", "-j", "2"}, "", m.env()).status, 2);
}

TEST(PdxTables, ListingAllIntoAFolderNotThereYetMakesItAndRemovesWhatEndedRunsLeftBesideIt) {
    SKIP_WITHOUT_CORPUS();
    MixedFolder m;
    TempDir top;
    const pid_t ended = a_program_that_has_ended();
    // For a folder not there yet the temporary is itself a folder beside it, carrying the target's
    // name: "a/out" gives ".out.pdx-listing-<id>.tmp".
    const std::string stale = ".out.pdx-listing-" + std::to_string(ended) + ".tmp";
    const std::string live = ".out.pdx-listing-" + std::to_string(::getpid()) + ".tmp";
    top.write("a/" + stale + "/CUSTOMER.txt", "half a run");
    top.write("a/" + live + "/CUSTOMER.txt", "being written");
    // Its process has ended too, but it belongs to a target called "other", so a run for "out"
    // must leave it.
    top.write("a/.other.pdx-listing-" + std::to_string(ended) + ".tmp/x.txt", "another folder's");

    for (const char* jobs : {"1", "4"}) {
        SCOPED_TRACE(jobs);
        // Each round has to start without the folder, or the second would take the path for one
        // that exists.
        fs::remove_all(top / "a/out");
        auto r = run_pdx({"listing", "--all", "Mixed", "-o", (top / "a/out").string(), "-j", jobs}, "", m.env());
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("2 of 4 tables failed"), std::string::npos) << r.err;
        for (const char* t : {"CUSTOMER", "country"})
            EXPECT_EQ(slurp(top / "a/out" / (std::string(t) + ".txt")), run_pdx({"listing", "Mixed", t}, "", m.env()).out) << t;
        std::set<std::string> beside;
        for (const auto& e : fs::directory_iterator(top / "a")) beside.insert(e.path().filename().string());
        // Comparing the whole set also catches a temporary folder of the run itself that was not
        // renamed or removed.
        EXPECT_EQ(beside, (std::set<std::string>{"out", live, ".other.pdx-listing-" + std::to_string(ended) + ".tmp"}));
    }
    // The folders above it are made too, as for a folder that is there.
    auto deep = run_pdx({"listing", "--all", "Mixed", "-o", (top / "b/c/out").string()}, "", m.env());
    EXPECT_EQ(deep.status, 1);
    EXPECT_TRUE(fs::exists(top / "b/c/out/country.txt"));
}

// A run over a folder whose entries have not changed for a while takes the folder's kept index
// instead of reading it; it writes the same listings as a run without the index, sees a
// companion renamed into another case once the folder has settled again, and refuses a
// listing that is there already in the tables' own folder, which the index does not name.
TEST(PdxTables, ListingAllAndTablesTakeTheFoldersKeptIndexAndGiveWhatAReadingOfItGives) {
    SKIP_WITHOUT_CORPUS();
    MixedFolder m;
    TempDir cache, out;
    // A cache folder of its own keeps the user's indexes out of the count below.
    const std::string env = m.env() + " XDG_CACHE_HOME=" + shell_quote(cache.path().string());
    auto settle = [] { std::this_thread::sleep_for(std::chrono::milliseconds(2100)); };
    // Returns errors, listings and table names as one text, so two runs compare with a single
    // expectation. Each call needs a new name, since listings already in out/name would be
    // refused.
    auto listings = [&](const std::string& name, const std::string& extra_env) {
        auto r = run_pdx({"listing", "--all", "Mixed", "-o", (out / name).string()}, "", env + " " + extra_env);
        EXPECT_EQ(r.status, 1) << name;
        EXPECT_NE(r.err.find("2 of 4 tables failed"), std::string::npos) << r.err;
        std::string all;
        for (const char* t : {"CUSTOMER", "country"}) all += slurp(out / name / (std::string(t) + ".txt"));
        // The tables of the folder, from the same index.
        const auto tables = run_pdx({"tables", "Mixed"}, "", env + " " + extra_env);
        EXPECT_EQ(tables.status, 0) << name << ": " << tables.err;
        return r.err + all + "tables:\n" + tables.out + tables.err;
    };
    const int dir_fd = ::open(m.dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // Whether an index is kept depends on the folder, so the test asks the same function and
    // expects one index or none accordingly.
    const bool kept = paradox::folder_index_suits(dir_fd);
    ::close(dir_fd);
    auto indexes = [&] {
        int n = 0;
        // The folder may not exist before the first index is written, and iterating a missing one
        // would throw.
        if (fs::exists(cache / "pdxscribe"))
            for (const auto& e : fs::directory_iterator(cache / "pdxscribe")) n += e.path().extension() == ".index";
        return n;
    };

    settle();
    // The reading without the index is the reference for the two runs after it.
    const std::string read = listings("read", "PDXSCRIBE_NO_CACHE=1");
    EXPECT_EQ(indexes(), 0);
    EXPECT_EQ(listings("first", ""), read);  // reads the folder and writes the index
    EXPECT_EQ(indexes(), kept ? 1 : 0);
    EXPECT_EQ(listings("kept", ""), read);

    // The table's data stay the same and only a name in the folder changes, so an index from
    // before would name a companion that is gone.
    fs::rename(m.dir / "country.px", m.dir / "COUNTRY.PX");
    settle();
    const std::string renamed = listings("renamed-read", "PDXSCRIBE_NO_CACHE=1");
    EXPECT_EQ(listings("renamed", ""), renamed);
    EXPECT_EQ(listings("renamed-kept", ""), renamed);

    m.dir.write("country.txt", "mine");
    settle();
    // Gives the run below an index that matches the folder, so the refusal is tested with the
    // index in use.
    EXPECT_EQ(listings("index", ""), renamed);  // the index of the folder as it is now
    auto r = run_pdx({"listing", "--all", "Mixed", "-o", m.dir.path().string()}, "", env);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("country.txt: exists already"), std::string::npos) << r.err;
    EXPECT_EQ(slurp(m.dir / "country.txt"), "mine");
}

TEST(PdxTables, NamesThatBreakStringLiteralsAreWarnedAboutAndListedUnchanged) {
    auto r = run_pdx({"listing", "--definition", "-"},
                     R"({"table": "T", "fields": [{"name": "a\"b"}, {"name": "c\\d"}, {"name": "tab\there"}, {"name": "ok"}]})");
    EXPECT_EQ(r.status, 0);
    // The quote goes out unescaped, and status 0 shows that a warning does not make the run fail.
    EXPECT_NE(r.out.find("pNewDef->Name = \"a\"b\";"), std::string::npos);
    EXPECT_NE(r.err.find("field 1 name a\"b holds a double quote"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("field 2 name c\\d holds a backslash"), std::string::npos) << r.err;
    // The tab is shown as \x09, so the message stays readable on one line.
    EXPECT_NE(r.err.find("field 3 name tab\\x09here holds a control character"), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 3) << r.err;
}

}  // namespace
