// pdx export over damaged tables: each is refused with the place, and no target is left,
// half-written or temporary. A missing .MB is no damage: its values become NULL.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>

#include "cli/run_pdx.h"
#include "common/temp_dir.h"
#include "paradox/atomic_file.h"
#include "paradox/create_table.h"
#include "paradox/header.h"
#include "paradox/record.h"
#include "paradox/support.h"
#include "paradox/table_files.h"

namespace fs = std::filesystem;

namespace {

void patch(const fs::path& file, std::uint64_t at, std::initializer_list<std::uint8_t> bytes) {
    std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(static_cast<std::streamoff>(at));
    for (auto b : bytes) f.put(static_cast<char>(b));
}

// Offset of the 10-byte descriptor of field `field` in the first record of a table.
std::uint64_t descriptor_of_first_record(const fs::path& db, int field) {
    const paradox::OpenedTable t = paradox::open_table(db);
    const auto& f = t.header.fields[static_cast<std::size_t>(field)];
    return paradox::first_record_file_offset(t.header) + paradox::field_offset_in_record(t.header, field) +
           static_cast<std::uint64_t>(f.record_bytes) - 10;
}

struct Case {
    const char* name;
    const char* folder;  // below the corpus
    const char* table;   // the data file's name
    std::function<void(const fs::path& dir)> damage;
    int status;
    std::vector<std::string> said;  // each appears in stderr
};

TEST(ExportBadInput, RefusedWithThePlaceAndNothingLeft) {
    PDX_REQUIRE_CORPUS();
    const std::vector<Case> cases = {
        {"truncated .MB", "paradoxdriver/db", "CUSTOMER.DB",
         [](const fs::path& d) { fs::resize_file(d / "CUSTOMER.MB", 4096 + 200); }, 1,
         {"CUSTOMER.MB: the blob at offset", "block 1, record 2", "field 9 \"Comments\""}},
        {"blob pointer beyond the .MB", "paradoxdriver/db", "CUSTOMER.DB",
         [](const fs::path& d) {
             // The first record's memo now points far past the end of the blob file.
             const auto at = descriptor_of_first_record(d / "CUSTOMER.DB", 8);
             patch(d / "CUSTOMER.DB", at, {0xFF, 0x00, 0x00, 0x10, 0x00, 0x10, 0x00, 0x00});
         },
         1, {"CUSTOMER.MB: the blob at offset", "points beyond the end of the file", "block 1, record 1", "\"Comments\""}},
        {"block chain that loops", "paradoxdriver/geog", "County.DB",
         [](const fs::path& d) {
             // The second block of the chain leads back to the first.
             const paradox::OpenedTable t = paradox::open_table(d / "County.DB");
             const std::uint64_t first = paradox::first_block_file_offset(t.header);
             std::ifstream in(d / "County.DB", std::ios::binary);
             in.seekg(static_cast<std::streamoff>(first));
             const int second = in.get() | (in.get() << 8);
             patch(d / "County.DB", paradox::block_file_offset(t.header, second),
                   {static_cast<std::uint8_t>(t.header.first_block & 0xFF), static_cast<std::uint8_t>(t.header.first_block >> 8)});
         },
         1, {"County.DB: the block chain loops: block 2 leads back to block 1"}},
        {".MB that cannot be opened", "paradoxdriver/db", "CUSTOMER.DB",
         [](const fs::path& d) {
             // Unreadable to an ordinary user; root reads every file, so there a folder takes its place.
             if (::geteuid() != 0) {
                 fs::permissions(d / "CUSTOMER.MB", fs::perms::none);
             } else {
                 fs::remove(d / "CUSTOMER.MB");
                 fs::create_directory(d / "CUSTOMER.MB");
             }
         },
         1, {::geteuid() != 0 ? "CUSTOMER.MB: the file cannot be opened: Permission denied" : "CUSTOMER.MB: the file is no regular file"}},
        {"missing .MB", "paradoxdriver/db", "CUSTOMER.DB", [](const fs::path& d) { fs::remove(d / "CUSTOMER.MB"); }, 3,
         {"CUSTOMER.MB: the blob file is missing; 4 values kept only there are exported as NULL"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempDir dir;
        const fs::path src = paradox_test::corpus_dir() / c.folder;
        const std::string stem = fs::path(c.table).stem().string();
        for (const auto& e : fs::directory_iterator(src))
            if (e.path().stem().string() == stem) fs::copy_file(e.path(), dir / e.path().filename());
        for (const auto& e : fs::directory_iterator(dir.path())) fs::permissions(e.path(), fs::perms::owner_read | fs::perms::owner_write);
        c.damage(dir.path());
        for (const bool postgres : {false, true}) {
            const fs::path out = dir / (postgres ? "pg" : "sqlite");
            fs::create_directories(out);
            const fs::path target = out / (postgres ? "t.sql" : "t.sqlite");
            std::vector<std::string> args = {"export", (dir / c.table).string()};
            if (postgres) args.insert(args.end(), {"--postgres", "-o", target.string()});
            else args.insert(args.end(), {"--sqlite", target.string()});
            const PdxResult r = run_pdx(args);
            EXPECT_EQ(r.status, c.status) << r.err;
            for (const std::string& s : c.said) EXPECT_NE(r.err.find(s), std::string::npos) << "missing: " << s << "\nin: " << r.err;
            const int lines = static_cast<int>(std::count(r.err.begin(), r.err.end(), '\n'));
            EXPECT_EQ(lines, 1) << r.err;
            // Refused: nothing at all; else the target alone, and no temporary file beside it.
            int entries = 0;
            for (const auto& e : fs::directory_iterator(out)) {
                ++entries;
                EXPECT_EQ(e.path(), target);
            }
            EXPECT_EQ(entries, c.status == 1 ? 0 : 1);
        }
        if (c.status == 3) {
            // Short memos live in the record's leader and are kept; long ones are NULL.
            sqlite3* db = nullptr;
            ASSERT_EQ(sqlite3_open_v2((dir / "sqlite" / "t.sqlite").c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
            sqlite3_stmt* st = nullptr;
            ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT count(*), count(\"Comments\") FROM CUSTOMER", -1, &st, nullptr), SQLITE_OK);
            ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
            EXPECT_EQ(sqlite3_column_int(st, 0), 20);
            EXPECT_GT(sqlite3_column_int(st, 1), 0);
            EXPECT_LT(sqlite3_column_int(st, 1), 20);
            sqlite3_finalize(st);
            sqlite3_close(db);
        }
    }
}

}  // namespace

namespace {

// Two tables whose names differ only in letter case: the same name to SQLite, not to PostgreSQL.
void make_case_twins(const fs::path& dir) {
    paradox::NewTable t;
    t.fields = {{"Name", paradox::kAlpha, 10, false}};
    t.records = {{"x"}};
    paradox::create_table(dir, "Tmp", t);
    fs::copy_file(dir / "Tmp.DB", dir / "Ab.DB");
    fs::rename(dir / "Tmp.DB", dir / "AB.DB");
}

TEST(ExportUsage, WrongCommandLinesAndNameCollisions) {
    testsupport::TempDir dir;
    fs::create_directories(dir / "src");
    make_case_twins(dir / "src");
    const std::string src = (dir / "src").string(), existing = (dir / "old.sqlite").string();
    dir.write("old.sqlite", "keep me");
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string said;
    };
    const std::vector<Case> cases = {
        {{"export", src}, 2, "give one of --sqlite FILE, --postgres, --connect CONNINFO or --csv FOLDER"},
        {{"export", src, "--sqlite", "a.sqlite", "--postgres"}, 2, "give one of --sqlite FILE, --postgres, --connect CONNINFO or --csv FOLDER"},
        {{"export", src, "--sqlite", "a.sqlite", "-o", "b.sql"}, 2, "-o goes with --postgres"},
        {{"export", src, "--sqlite", existing}, 1, "old.sqlite: exists already (use --force to replace it)"},
        {{"export", src, "--sqlite", (dir / "new.sqlite").string()}, 1,
         "the same name in SQLite as the table "},
    };
    for (const Case& c : cases) {
        const PdxResult r = run_pdx(c.args);
        EXPECT_EQ(r.status, c.status) << c.args.back() << ": " << r.err;
        EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
    }
    EXPECT_EQ(slurp(existing), "keep me");
    // The collision costs one table; the other is written, and the count closes the run.
    const PdxResult again = run_pdx({"export", src, "--sqlite", (dir / "new2.sqlite").string()});
    EXPECT_NE(again.err.find("pdx: 1 of 2 tables failed"), std::string::npos) << again.err;
    EXPECT_TRUE(fs::exists(dir / "new2.sqlite"));
    // PostgreSQL keeps the case of quoted names: both tables go.
    const PdxResult pg = run_pdx({"export", src, "--postgres"});
    EXPECT_EQ(pg.status, 0) << pg.err;
    EXPECT_NE(pg.out.find("CREATE TABLE \"Ab\""), std::string::npos);
    EXPECT_NE(pg.out.find("CREATE TABLE \"AB\""), std::string::npos);
}

// A run killed part way leaves its temporary file; the next export into that folder removes
// it. The leftover is made as a killed run leaves it: by a process that ends without cleaning.
TEST(ExportUsage, TheTemporaryFileOfAKilledRunIsRemovedByTheNext) {
    testsupport::TempDir dir;
    fs::create_directories(dir / "src");
    paradox::NewTable t;
    t.fields = {{"Name", paradox::kAlpha, 10, false}};
    t.records = {{"x"}};
    paradox::create_table(dir / "src", "One", t);
    auto temp_files = [&] {
        int n = 0;
        for (const auto& e : fs::directory_iterator(dir.path()))
            n += paradox::is_temp_file_name(e.path().filename().string());
        return n;
    };
    for (const std::vector<std::string>& target : {std::vector<std::string>{"--sqlite", "out.sqlite"},
                                                   std::vector<std::string>{"--postgres", "-o", "out.sql"}}) {
        const pid_t child = ::fork();
        if (child == 0) {
            new paradox::PendingFile(dir.path(), target.back(), target.back());
            ::_exit(0);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        ASSERT_EQ(temp_files(), 1);
        std::vector<std::string> args = {"export", (dir / "src").string(), target[0]};
        if (target.size() == 3) args.push_back(target[1]);
        args.push_back((dir / target.back()).string());
        const PdxResult r = run_pdx(args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(fs::exists(dir / target.back()));
        EXPECT_EQ(temp_files(), 0) << target[0];
    }
}

}  // namespace
