// pdx export's PostgreSQL script loaded as users load it: with plain psql -f and with psql -1,
// into databases where the load fails part way; values that look like SQL or psql commands;
// a script cut short; --force beside a view.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <fstream>

#include "cli/run_pdx.h"
#include "common/temp_dir.h"
#include "export_support.h"
#include "paradox/create_table.h"
#include "paradox/header.h"

namespace fs = std::filesystem;

namespace {

#define REQUIRE_POSTGRES(pg)                                   \
    exportcheck::Postgres& pg = exportcheck::Postgres::instance(); \
    if (!pg.installed()) GTEST_SKIP() << pg.problem();         \
    ASSERT_TRUE(pg.running()) << pg.problem();                 \
    pg.reset()

// A file the server would make were a value ever run as SQL.
const std::string kPwnedFile = "/tmp/pdx-pwned-" + std::to_string(::getpid());

// Values that end COPY rows, fields or the data, start psql commands, or are SQL.
std::vector<std::string> hostile_values() {
    return {
        "x; COMMIT; CREATE TABLE pwned_sql(a int); COPY (SELECT 1) TO PROGRAM 'touch " + kPwnedFile + "'; BEGIN;",
        "it's \"quoted\" '' \"\"",
        "back\\slash \\N \\\\ \\x41",
        "\\.",
        "tab\there\tand\tthere",
        "line\r\nbreak\nand\rreturn",
        "\n\\! touch " + kPwnedFile + "\n\\copy x from program 'touch " + kPwnedFile + "'\n\\.\nDROP TABLE \"Vals\";",
        "; -- ; /* */",
        ":var :'var' :\"var\" $$dollar$$ $pdx$ E'\\''",
    };
}

// "Vals": a number and a hostile text per record; its field and table names are hostile too.
void make_hostile(const fs::path& dir) {
    paradox::NewTable t;
    t.fields = {{"N", paradox::kShort, 2, false}, {"V \"\\;", paradox::kAlpha, 200, false}};
    const auto values = hostile_values();
    for (std::size_t i = 0; i < values.size(); ++i) t.records.push_back({std::to_string(i + 1), values[i]});
    paradox::create_table(dir, "Vals", t);
    paradox::NewTable odd;
    odd.fields = {{"a", paradox::kAlpha, 5, false}};
    odd.records = {{"1"}};
    paradox::create_table(dir, "x\"; DROP TABLE Vals; --", odd);
}

// One more table, "Zlast", which the database of the test already holds: its CREATE TABLE
// fails after the others loaded.
void make_last(const fs::path& dir) {
    paradox::NewTable t;
    t.fields = {{"a", paradox::kLong, 4, false}};
    t.records = {{"1"}};
    paradox::create_table(dir, "Zlast", t);
}

TEST(ExportLoad, HostileValuesStayDataAndAFailedLoadLeavesNothing) {
    REQUIRE_POSTGRES(pg);
    testsupport::TempDir dir;
    fs::create_directories(dir / "src");
    make_hostile(dir / "src");
    make_last(dir / "src");
    const fs::path sql = dir / "all.sql";
    const PdxResult r = run_pdx({"export", (dir / "src").string(), "--postgres", "-o", sql.string()});
    ASSERT_EQ(r.status, 0) << r.err;

    ASSERT_EQ(pg.query("CREATE TABLE \"Zlast\" (b int)").status, 0);
    fs::remove(kPwnedFile);
    for (const std::string options : {"-f", "-1 -f", "-v ON_ERROR_STOP=0 -f"}) {
        SCOPED_TRACE(options);
        const exportcheck::Psql loaded = pg.run_plain(options + " " + shell_quote(sql.string()));
        EXPECT_NE(loaded.status, 0) << loaded.out;
        EXPECT_NE(loaded.err.find("relation \"Zlast\" already exists"), std::string::npos) << loaded.err;
        const auto tables = pg.query("SELECT string_agg(relname, ',' ORDER BY relname) FROM pg_class WHERE relkind = 'r' AND "
                                     "relnamespace = 'public'::regnamespace");
        EXPECT_EQ(tables.out, "Zlast\n") << tables.err;
        EXPECT_FALSE(fs::exists(kPwnedFile));
    }

    // Where it can load, every value is there byte for byte.
    ASSERT_EQ(pg.query("DROP TABLE \"Zlast\"").status, 0);
    const exportcheck::Psql loaded = pg.run_plain("-f " + shell_quote(sql.string()));
    ASSERT_EQ(loaded.status, 0) << loaded.err;
    const auto got = pg.query("SELECT encode(convert_to(\"V \"\"\\;\", 'UTF8'), 'hex') FROM \"Vals\" ORDER BY \"N\"");
    std::string expected;
    for (const std::string& v : hostile_values()) expected += exportcheck::hex(v) + "\n";
    EXPECT_EQ(got.out, expected) << got.err;
    EXPECT_EQ(pg.query("SELECT count(*) FROM \"x\"\"; DROP TABLE Vals; --\"").out, "1\n");
    EXPECT_FALSE(fs::exists(kPwnedFile));
    EXPECT_EQ(pg.query("SELECT to_regclass('pwned_sql') IS NULL").out, "t\n");

    // SQLite holds the same bytes.
    const fs::path lite = dir / "all.sqlite";
    ASSERT_EQ(run_pdx({"export", (dir / "src").string(), "--sqlite", lite.string()}).status, 0);
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(lite.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT hex(\"V \"\"\\;\") FROM Vals ORDER BY N", -1, &st, nullptr), SQLITE_OK);
    std::string lite_got;
    while (sqlite3_step(st) == SQLITE_ROW) {
        std::string h = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
        for (char& c : h) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        lite_got += h + "\n";
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    EXPECT_EQ(lite_got, expected);
}

// A script cut short (pdx killed while psql reads its pipe) commits nothing, even under psql
// -1, which commits at the end of its input on its own.
TEST(ExportLoad, AScriptCutShortCommitsNothing) {
    REQUIRE_POSTGRES(pg);
    testsupport::TempDir dir;
    fs::create_directories(dir / "src");
    make_hostile(dir / "src");
    make_last(dir / "src");
    const PdxResult r = run_pdx({"export", (dir / "src").string(), "--postgres"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Cut after the first table's data, and in the middle of the last table's.
    const std::size_t first_end = r.out.find("RELEASE SAVEPOINT pdx_table;\n");
    const std::size_t last_copy = r.out.rfind("FROM stdin;\n");
    ASSERT_NE(first_end, std::string::npos);
    ASSERT_NE(last_copy, std::string::npos);
    for (const std::size_t cut : {first_end + 29, last_copy + 12, r.out.size() - 20}) {
        dir.write("cut.sql", r.out.substr(0, cut));
        for (const std::string options : {"-f", "-1 -f"}) {
            SCOPED_TRACE(options + " cut at " + std::to_string(cut));
            pg.run_plain(options + " " + shell_quote((dir / "cut.sql").string()));
            EXPECT_EQ(pg.query("SELECT count(*) FROM pg_class WHERE relkind = 'r' AND relnamespace = 'public'::regnamespace").out,
                      "0\n");
        }
    }
    dir.write("whole.sql", r.out);
    const exportcheck::Psql whole = pg.run_plain("-1 -f " + shell_quote((dir / "whole.sql").string()));
    EXPECT_EQ(whole.status, 0) << whole.err;
    EXPECT_EQ(pg.query("SELECT count(*) FROM \"Vals\"").out, std::to_string(hostile_values().size()) + "\n");
}

// --force drops the exported tables only, never what depends on them: beside a view the load
// stops, naming it, and the database stays as it was.
TEST(ExportLoad, ForceBesideAViewStopsNamingItAndChangesNothing) {
    REQUIRE_POSTGRES(pg);
    testsupport::TempDir dir;
    fs::create_directories(dir / "src");
    make_hostile(dir / "src");
    make_last(dir / "src");
    const fs::path sql = dir / "all.sql";
    ASSERT_EQ(run_pdx({"export", (dir / "src").string(), "--postgres", "-o", sql.string(), "--force"}).status, 0);
    ASSERT_EQ(pg.query("CREATE TABLE \"Zlast\" (b int); INSERT INTO \"Zlast\" VALUES (7); "
                       "CREATE VIEW zview AS SELECT b FROM \"Zlast\"; CREATE TABLE keepme (k int)")
                  .status,
              0);
    const exportcheck::Psql loaded = pg.run_plain("-f " + shell_quote(sql.string()));
    EXPECT_NE(loaded.status, 0);
    EXPECT_NE(loaded.err.find("view zview depends on table \"Zlast\""), std::string::npos) << loaded.err;
    EXPECT_EQ(pg.query("SELECT b FROM zview").out, "7\n");
    EXPECT_EQ(pg.query("SELECT to_regclass('\"Vals\"') IS NULL, to_regclass('keepme') IS NOT NULL").out, "t|t\n");

    // Without the view the tables are replaced, and the table beside them stays.
    ASSERT_EQ(pg.query("DROP VIEW zview").status, 0);
    const exportcheck::Psql again = pg.run_plain("-f " + shell_quote(sql.string()));
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(pg.query("SELECT a FROM \"Zlast\"").out, "1\n");
    EXPECT_EQ(pg.query("SELECT to_regclass('keepme') IS NOT NULL").out, "t\n");
}

}  // namespace
