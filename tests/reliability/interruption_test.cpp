// Writers interrupted and raced as users do it: pdx setup and pdx create killed at random
// moments or cut by a file size limit, two set-ups at once, an alias file that another program
// replaces meanwhile, a post cut at every length. Afterwards there is no table or a whole one,
// the next run cleans up, and nothing of anybody else's is lost. The rounds are seeded, so a
// failure can be run again as it was.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>

#include "bde/pxlib_reader.h"
#include "child_process.h"
#include "folder_state.h"
#include "paradox/atomic_file.h"
#include "paradox/create_table.h"
#include "paradox/header.h"
#include "paradox/record.h"
#include "paradox/table_files.h"
#include "platform/bde/table.h"
#include "scene.h"

namespace reliability {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr unsigned kSeed = 20261218;

std::string upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

std::string read_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

int count_of(const std::string& text, const std::string& part) {
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// What is wrong with the tables below `root`, "" when nothing: every .DB must be read whole by
// pxlib and opened by the engine, every companion must have its .DB, and no temporary file
// may be left.
std::string table_problems(const fs::path& root) {
    std::string problems;
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(root, ec)) {
        if (!e.is_regular_file()) continue;
        const fs::path p = e.path();
        const std::string name = p.filename().string();
        if (paradox::is_temp_file_name(name)) {
            problems += "a temporary file is left: " + p.string() + "\n";
            continue;
        }
        const std::string ext = upper(p.extension().string());
        if (ext == ".DB") {
            fs::path px = p;
            px.replace_extension(".PX");
            const pxcheck::PxTable t = pxcheck::read_with_pxlib(p, fs::exists(px) ? px : fs::path());
            if (!t.opened || !t.rows_ok || !t.index_ok) problems += "pxlib cannot read " + p.string() + "\n";
            try {
                paradox::open_table(p);
            } catch (const std::exception& x) {
                problems += std::string("the engine cannot open it: ") + x.what() + "\n";
            }
        } else if (ext == ".PX" || ext == ".VAL" || ext.rfind(".XG", 0) == 0 || ext.rfind(".YG", 0) == 0) {
            fs::path db = p;
            db.replace_extension(".DB");
            if (!fs::exists(db)) problems += "a companion without its table: " + p.string() + "\n";
        }
    }
    return problems;
}

// A scene with files of the user's that set-up must leave alone: their own alias file with an
// alias of theirs, a note at home and one in the data folder.
struct UserScene : Scene {
    UserScene() {
        dir.write("config/pdxscribe/aliases.ini", "; mine\n[MINE]\nPATH=/srv/mine\n");
        dir.write("home/notes.txt", "keep");
        dir.write("data/pdxscribe/demo/README.txt", "keep too");
        before = bystanders();
    }
    FolderState bystanders() const {
        FolderState s;
        for (const char* rel : {"home", "data/pdxscribe/demo/README.txt"}) {
            for (const auto& [path, state] : folder_state(dir / rel)) s[std::string(rel) + "/" + path] = state;
        }
        return s;
    }
    // "" when set-up kept everything of the user's and holds each of its sections once.
    std::string problems() const {
        std::string out = changes(before, bystanders());
        const std::string aliases = read_text(dir / "config/pdxscribe/aliases.ini");
        if (aliases.rfind("; mine\n[MINE]\nPATH=/srv/mine\n", 0) != 0) out += "the user's alias file lost its start\n";
        for (const char* section : {"[PELMORA]", "[DEMO]"})
            if (count_of(aliases, section) != 1) out += std::string(section) + " is not there once:\n" + aliases;
        return out + table_problems(dir / "data");
    }
    FolderState before;
};

ChildLimits limits_of(const Scene& s) {
    ChildLimits l;
    l.env = s.env;
    return l;
}

ChildResult run_setup(const Scene& s) { return run_program({PDX_BINARY, "setup"}, limits_of(s)); }

// How long one uninterrupted run of argv takes in scene s, in microseconds.
long duration_of(const std::vector<std::string>& argv, const Scene& s) {
    const auto start = Clock::now();
    const ChildResult r = run_program(argv, limits_of(s));
    EXPECT_EQ(r.status, 0) << r.err;
    return std::max<long>(1000, std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count());
}

// Starts argv, interrupts it with `signal` after `delay_us`, and waits for it.
void interrupt(const std::vector<std::string>& argv, const ChildLimits& limits, int signal, long delay_us) {
    const RunningProgram p = start_program(argv, limits);
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us));
    ::kill(p.pid, signal);
    finish_program(p, limits);
}

TEST(Interrupted, SetupKilledOrCutAtRandomMomentsIsCompletedByTheNextSetup) {
    std::mt19937 random(kSeed);
    long full = 0;
    {
        UserScene reference;
        full = duration_of({PDX_BINARY, "setup"}, reference);
    }
    struct Way {
        const char* name;
        int signal;  // 0: a file size limit instead
    } const ways[] = {{"SIGKILL", SIGKILL}, {"SIGINT", SIGINT}, {"SIGTERM", SIGTERM}, {"file size limit", 0}};
    constexpr int kRounds = 12;
    for (const Way& way : ways) {
        for (int round = 0; round < kRounds; ++round) {
            UserScene s;
            ChildLimits limits = limits_of(s);
            std::string what;
            if (way.signal != 0) {
                const long delay = std::uniform_int_distribution<long>(0, full * 11 / 10)(random);
                interrupt({PDX_BINARY, "setup"}, limits, way.signal, delay);
                what = std::string(way.name) + " after " + std::to_string(delay) + " us";
            } else {
                limits.file_size = std::uniform_int_distribution<long>(1, 20000)(random);
                const ChildResult cut = run_program({PDX_BINARY, "setup"}, limits);
                EXPECT_NE(cut.status, -1) << "killed instead of failing a write: " << cut.err;
                what = "a limit of " + std::to_string(*limits.file_size) + " bytes";
            }
            SCOPED_TRACE(what);
            const ChildResult again = run_setup(s);
            ASSERT_EQ(again.status, 0) << again.out << again.err;
            EXPECT_EQ(s.problems(), "");
        }
    }
}

TEST(Interrupted, CreateKilledOrCutLeavesNoTableOrAWholeOneAndTheNextCreateCleansUp) {
    const std::string definition = R"({"table": "Stock", "fields": [
        {"name": "Code", "type": "ftString", "size": 8, "required": true},
        {"name": "Title", "type": "ftString", "size": 40},
        {"name": "Count", "type": "ftInteger"}],
      "indexes": [{"name": "", "fields": "Code", "options": ["ixPrimary", "ixUnique"]},
                  {"name": "ByTitle", "fields": "Title", "options": ["ixCaseInsensitive"]}]})";
    std::mt19937 random(kSeed + 1);
    Scene reference;
    reference.dir.write("stock.json", definition);
    fs::create_directories(reference.dir / "out");
    const std::vector<std::string> ref_args = {PDX_BINARY, "create", "--definition", reference.at("stock.json"),
                                               reference.at("out")};
    const long full = duration_of(ref_args, reference);
    const FolderState whole = folder_state(reference.dir / "out");
    auto names = [](const FolderState& st) {
        std::set<std::string> out;
        for (const auto& [path, e] : st) out.insert(path);
        return out;
    };

    const int signals[] = {SIGKILL, SIGINT, SIGTERM, 0};
    constexpr int kRounds = 10;
    for (const int signal : signals) {
        for (int round = 0; round < kRounds; ++round) {
            Scene s;
            s.dir.write("stock.json", definition);
            s.dir.write("out/OTHER.txt", "not the table's");
            const std::vector<std::string> args = {PDX_BINARY, "create", "--definition", s.at("stock.json"), s.at("out")};
            ChildLimits limits = limits_of(s);
            std::string what;
            if (signal != 0) {
                const long delay = std::uniform_int_distribution<long>(0, full * 11 / 10)(random);
                interrupt(args, limits, signal, delay);
                what = "signal " + std::to_string(signal) + " after " + std::to_string(delay) + " us";
            } else {
                limits.file_size = std::uniform_int_distribution<long>(1, 8000)(random);
                run_program(args, limits);
                what = "a limit of " + std::to_string(*limits.file_size) + " bytes";
            }
            SCOPED_TRACE(what);
            const bool made = fs::exists(s.dir / "out" / "Stock.DB");
            if (made) {
                // Killed between putting the .DB in place and removing its placement journal, a
                // run leaves the journal of a whole table; the next run removes it (checked below).
                std::string problems = table_problems(s.dir / "out");
                for (size_t at; (at = problems.find(".placing\n")) != std::string::npos;) {
                    const size_t begin = problems.rfind('\n', at);
                    problems.erase(begin == std::string::npos ? 0 : begin + 1, at + 9 - (begin == std::string::npos ? 0 : begin + 1));
                }
                EXPECT_EQ(problems, "");
            }
            const ChildResult again = run_program(args, limits_of(s));
            if (made) {
                EXPECT_EQ(again.status, 1);
                EXPECT_NE(again.err.find("already exists"), std::string::npos) << again.err;
            } else {
                EXPECT_EQ(again.status, 0) << again.err;
            }
            // The table whole, no leftovers (the next creation in the folder removed them).
            std::set<std::string> expected = names(whole);
            expected.insert("OTHER.txt");
            EXPECT_EQ(names(folder_state(s.dir / "out")), expected);
            EXPECT_EQ(table_problems(s.dir / "out"), "");
        }
    }
}

// pdx listing --all killed at random moments, into an output folder that is there and into one
// that is not there yet. Afterwards every listing in the folder is whole, nothing but the run's
// temporary files (or folder) is left, and the next run completes and removes them.
TEST(Interrupted, ListingAllKilledAtRandomMomentsLeavesOnlyWholeListingsAndTheNextRunCleansUp) {
    std::mt19937 random(kSeed + 5);
    Scene reference;
    constexpr int kTables = 150;
    reference.table("made", config_table(), "T0");
    for (int i = 1; i < kTables; ++i)
        for (const char* ext : {".DB", ".PX", ".VAL", ".XG0", ".YG0"})
            fs::create_hard_link(reference.dir / "made" / (std::string("T0") + ext),
                                 reference.dir / "made" / ("T" + std::to_string(i) + ext));
    reference.alias("MANY", "made");
    const long full = duration_of({PDX_BINARY, "listing", "--all", "MANY", "-o", reference.at("out/listings")}, reference);
    std::map<std::string, std::string> expected;
    for (const auto& e : fs::directory_iterator(reference.dir / "out/listings"))
        expected[e.path().filename().string()] = read_text(e.path());
    ASSERT_EQ(expected.size(), static_cast<size_t>(kTables));

    // What is wrong in out/ after a run: "" when there is nothing but whole listings, the user's
    // file, and (when temporaries_allowed) temporary files and folders of the run.
    auto problems = [&](const fs::path& out, bool temporaries_allowed) {
        std::string found;
        auto check_listings = [&](const fs::path& folder) {
            for (const auto& e : fs::directory_iterator(folder)) {
                const std::string name = e.path().filename().string();
                if (name.rfind(".pdx-listing-", 0) == 0) {
                    if (!temporaries_allowed) found += "a temporary file is left: " + name + "\n";
                } else if (name == "mine.txt") {
                    if (read_text(e.path()) != "mine") found += "the user's file changed\n";
                } else if (!expected.count(name)) {
                    found += "an unknown file: " + name + "\n";
                } else if (read_text(e.path()) != expected[name]) {
                    found += "a listing is not whole: " + name + "\n";
                }
            }
        };
        for (const auto& e : fs::directory_iterator(out)) {
            const std::string name = e.path().filename().string();
            if (name == "listings") {
                check_listings(e.path());
            } else if (name.rfind(".listings.pdx-listing-", 0) == 0) {
                // What it holds was never shown as the folder: it may end half-way.
                if (!temporaries_allowed) found += "a temporary folder is left: " + name + "\n";
            } else {
                found += "an unknown entry: " + name + "\n";
            }
        }
        return found;
    };

    constexpr int kRounds = 12;
    for (const bool there : {false, true}) {
        for (const int signal : {SIGKILL, SIGINT}) {
            for (int round = 0; round < kRounds; ++round) {
                Scene s;
                fs::create_directories(s.dir / "made");
                for (const auto& e : fs::directory_iterator(reference.dir / "made"))
                    fs::create_hard_link(e.path(), s.dir / "made" / e.path().filename());
                s.alias("MANY", "made");
                fs::create_directories(s.dir / "out");
                if (there) s.dir.write("out/listings/mine.txt", "mine");
                std::vector<std::string> args = {PDX_BINARY, "listing", "--all", "MANY", "-o", s.at("out/listings")};
                const long delay = std::uniform_int_distribution<long>(0, full * 11 / 10)(random);
                SCOPED_TRACE((there ? "into a folder that is there, signal " : "into a new folder, signal ") +
                             std::to_string(signal) + " after " + std::to_string(delay) + " us");
                interrupt(args, limits_of(s), signal, delay);
                EXPECT_EQ(problems(s.dir / "out", true), "");

                args.push_back("--force");  // what the killed run finished is listed again
                const ChildResult again = run_program(args, limits_of(s));
                EXPECT_EQ(again.status, 0) << again.err;
                EXPECT_EQ(problems(s.dir / "out", false), "");
                size_t listed = 0;
                for (const auto& e : fs::directory_iterator(s.dir / "out/listings")) listed += expected.count(e.path().filename().string());
                EXPECT_EQ(listed, expected.size());
            }
        }
    }
}

TEST(Interrupted, TwoSetupsAtOnceBothSucceedAndAddEachSectionOnce) {
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        UserScene s;
        const ChildLimits limits = limits_of(s);
        const RunningProgram a = start_program({PDX_BINARY, "setup"}, limits);
        const RunningProgram b = start_program({PDX_BINARY, "setup"}, limits);
        const ChildResult ra = finish_program(a, limits), rb = finish_program(b, limits);
        EXPECT_EQ(ra.status, 0) << ra.err;
        EXPECT_EQ(rb.status, 0) << rb.err;
        EXPECT_EQ(s.problems(), "");
    }
}

TEST(Interrupted, AnAliasFileReplacedByAnotherProgramDuringSetupKeepsThatProgramsEdit) {
    std::mt19937 random(kSeed + 2);
    long full = 0;
    {
        UserScene reference;
        full = duration_of({PDX_BINARY, "setup"}, reference);
    }
    for (int round = 0; round < 20; ++round) {
        UserScene s;
        const fs::path file = s.dir / "config/pdxscribe/aliases.ini";
        const ChildLimits limits = limits_of(s);
        // The alias file is written early in a set-up, before the tables.
        const long delay = std::uniform_int_distribution<long>(0, full / 4)(random);
        SCOPED_TRACE("the other program after " + std::to_string(delay) + " us");
        const RunningProgram setup = start_program({PDX_BINARY, "setup"}, limits);
        // The other program takes no lock: it reads the file, adds its section and renames
        // its new version over it, as an editor does.
        const ChildResult other = run_function(
            [&] {
                std::this_thread::sleep_for(std::chrono::microseconds(delay));
                const std::string text = read_text(file) + "[THEIRS]\nPATH=/srv/theirs\n";
                const fs::path temp = file.string() + ".editor";
                std::ofstream(temp, std::ios::binary) << text;
                fs::rename(temp, file);
            },
            limits);
        ASSERT_EQ(other.status, 0) << other.err;
        const ChildResult r = finish_program(setup, limits);
        EXPECT_EQ(r.status, 0) << r.err;
        const std::string text = read_text(file);
        EXPECT_EQ(count_of(text, "[THEIRS]\nPATH=/srv/theirs\n"), 1) << text;
        EXPECT_EQ(count_of(text, "[MINE]"), 1) << text;
    }
}

// The setting table without an index on the colour, so that it may be posted.
paradox::NewTable setting_table() {
    paradox::NewTable t;
    t.fields = {{"SIDE_BAR_COLOR", paradox::kAlpha, 32, false}};
    t.records = {{"clLime"}};
    return t;
}

std::string stored_colour(const fs::path& dir) {
    TTable t;
    t.DatabaseName = dir.string();
    t.TableName = "CONFIG";
    t.Active = true;
    return t.FieldByName("SIDE_BAR_COLOR")->AsString();
}

TEST(Interrupted, APostCutByAFileSizeLimitAtEveryLengthLeavesTheOldValueOrTheNew) {
    const std::string fresh = "clGradientInactiveCaption";
    Scene probe;
    probe.table("db", setting_table());
    const auto at = static_cast<long>(paradox::first_record_file_offset(paradox::open_table(probe.dir / "db/CONFIG.DB").header));
    for (long limit = at - 1; limit <= at + 33; ++limit) {
        SCOPED_TRACE("limit " + std::to_string(limit));
        Scene s;
        s.table("db", setting_table());
        ChildLimits limits;
        limits.file_size = limit;
        const ChildResult r = run_function(
            [&] {
                TTable t;
                t.DatabaseName = s.at("db");
                t.TableName = "CONFIG";
                t.Active = true;
                t.Edit();
                t.SetFieldText("SIDE_BAR_COLOR", fresh);
                t.Post();
            },
            limits);
        const std::string now = stored_colour(s.dir / "db");
        if (r.status == 0) {
            EXPECT_EQ(now, fresh);
        } else {
            EXPECT_EQ(now, "clLime") << r.err;
            EXPECT_NE(r.err.find("CONFIG.DB: "), std::string::npos) << r.err;
        }
    }
}

}  // namespace
}  // namespace reliability
