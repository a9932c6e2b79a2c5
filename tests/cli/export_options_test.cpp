// pdx export's choices, on every target: the tables taken (--table, --exclude), a PostgreSQL
// schema, lower-case names, the structure alone and the rows alone. Each target is read back
// as its users would: SQLite and CSV from the files, PostgreSQL (the script loaded by psql, and
// the direct connection) from a real server.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "cli/run_pdx.h"
#include "common/temp_dir.h"
#include "export_support.h"
#include "paradox/create_table.h"
#include "paradox/header.h"
#include "paradox/support.h"

namespace fs = std::filesystem;

namespace {

// Script and Direct end in the same PostgreSQL server: with Script pdx writes a file that psql
// then loads, with Direct pdx connects itself. is_postgres() groups the two, so reading back is
// the same for both.
enum class Kind { Sqlite, Script, Direct, Csv };

const char* kind_name(Kind k) {
    switch (k) {
        case Kind::Sqlite: return "sqlite";
        case Kind::Script: return "script";
        case Kind::Direct: return "direct";
        default: return "csv";
    }
}

exportcheck::Postgres& server() { return exportcheck::Postgres::instance(); }

bool server_ready() { return server().installed() && server().running(); }

std::string lines_joined(const std::string& out) {
    std::string s = out;
    std::replace(s.begin(), s.end(), '\n', ',');
    if (!s.empty() && s.back() == ',') s.pop_back();
    return s;
}

// One target of one test: where it writes, and what it holds afterwards.
class Target {
public:
    // The server keeps what an earlier test or run left, so the schema is dropped with its
    // contents first; a leftover table would otherwise show up in tables(). SQLite and CSV need no
    // such step, as they write under `dir`, which the tests make fresh for each target.
    Target(Kind kind, const fs::path& dir, const std::string& schema) : kind_(kind), dir_(dir), schema_(schema) {
        if (is_postgres()) server().query("DROP SCHEMA IF EXISTS " + quoted(schema_) + " CASCADE");
    }
    bool is_postgres() const { return kind_ == Kind::Script || kind_ == Kind::Direct; }

    // Runs pdx export SOURCE with `more` into the target (into its schema for PostgreSQL unless
    // `more` names one); a script is loaded with psql. The status is pdx's, or 9 when psql
    // refused the script.
    PdxResult run(const std::string& source, std::vector<std::string> more) {
        std::vector<std::string> a = {"export", source};
        switch (kind_) {
            case Kind::Sqlite: a.insert(a.end(), {"--sqlite", (dir_ / "t.sqlite").string()}); break;
            case Kind::Script: a.insert(a.end(), {"--postgres", "-o", (dir_ / "t.sql").string()}); break;
            case Kind::Direct: a.insert(a.end(), {"--connect", server().uri()}); break;
            case Kind::Csv: a.insert(a.end(), {"--csv", (dir_ / "csv").string()}); break;
        }
        // A --schema in `more` takes the place of the default and is not added to it. tables()
        // still looks in schema_ unless it is given another name.
        if (is_postgres() && std::find(more.begin(), more.end(), "--schema") == more.end())
            a.insert(a.end(), {"--schema", schema_});
        a.insert(a.end(), more.begin(), more.end());
        PdxResult r = run_pdx(a);
        if (kind_ == Kind::Script) {
            std::error_code ec;
            if (fs::exists(dir_ / "t.sql")) {
                const exportcheck::Psql loaded = server().run_file(dir_ / "t.sql");
                if (loaded.status != 0) {
                    // 9 replaces pdx's own status, which may well be 0 here, so that a script psql
                    // refuses can't pass for a good export. psql's message is added to pdx's, so
                    // checks on err see both.
                    r.status = 9;
                    r.err += loaded.err;
                }
                // The script goes once it is loaded; otherwise a later run() on this target that
                // writes none would find the old one and load it again.
                fs::remove(dir_ / "t.sql", ec);
            }
        }
        return r;
    }

    // "name:rows,..." in name order, of the target's schema (or `schema`).
    std::string tables(const std::string& schema = "") const {
        const std::string in = schema.empty() ? schema_ : schema;
        switch (kind_) {
            case Kind::Sqlite:
                return sqlite(
                    "SELECT group_concat(name || ':' || (SELECT 0), ',') FROM (SELECT name FROM sqlite_master WHERE type = 'table' "
                    "AND name NOT LIKE 'sqlite_%' ORDER BY name)",
                    true);
            case Kind::Csv: {
                std::vector<std::string> names;
                // With an error code, a missing folder gives an empty loop and no exception, so a
                // refused export reads as "", the same as in the databases.
                std::error_code ec;
                for (const auto& e : fs::directory_iterator(dir_ / "csv", ec)) {
                    const std::string text = slurp(e.path());
                    // Rows are counted as line feeds less one for the header: 946 line ends give
                    // "items:945", a header alone gives "items:0". A file without a header
                    // therefore counts one short, and a line feed inside a value would count as a
                    // row.
                    names.push_back(e.path().stem().string() + ":" + std::to_string(std::count(text.begin(), text.end(), '\n') - 1));
                }
                std::sort(names.begin(), names.end());
                std::string s;
                for (const auto& n : names) s += (s.empty() ? "" : ",") + n;
                return s;
            }
            default:
                return lines_joined(server()
                                        .query("SELECT tablename || ':' || (xpath('/row/c/text()', query_to_xml(format('SELECT count(*) "
                                               "AS c FROM %I.%I', schemaname, tablename), false, true, '')))[1]::text FROM pg_tables "
                                               "WHERE schemaname = " + literal(in) + " ORDER BY tablename")
                                        .out);
        }
    }

    // The column names of `table`, "a,b,c".
    std::string columns(const std::string& table) const {
        switch (kind_) {
            case Kind::Sqlite: return sqlite("SELECT group_concat(name, ',') FROM pragma_table_info(" + literal(table) + ")", false);
            case Kind::Csv: {
                const std::string text = slurp(dir_ / "csv" / (table + ".csv"));
                // The first line without its CRLF. With --data-only that line is the first record,
                // which SchemaOnlyThenDataOnly relies on. Without a CRLF, find gives npos and the
                // whole text comes back.
                return text.substr(0, text.find("\r\n"));
            }
            default:
                return lines_joined(server()
                                        .query("SELECT column_name FROM information_schema.columns WHERE table_schema = " +
                                               literal(schema_) + " AND table_name = " + literal(table) + " ORDER BY ordinal_position")
                                        .out);
        }
    }

    // The names of the indexes the export made, "a,b" in name order (SQLite's own for keys left out).
    std::string indexes() const {
        // For the databases: a CSV target would fall through to the server query, so the tests
        // don't ask it. sqlite_master has a NULL sql for indexes SQLite makes itself, while
        // pg_indexes also lists a primary key's index; hence the expected lists differ by a
        // "_pkey" name.
        if (kind_ == Kind::Sqlite)
            return sqlite("SELECT group_concat(name, ',') FROM (SELECT name FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL "
                          "ORDER BY name)",
                          false);
        return lines_joined(
            server().query("SELECT indexname FROM pg_indexes WHERE schemaname = " + literal(schema_) + " ORDER BY indexname").out);
    }

    // A table of the user's own in the target.
    void make_table(const std::string& name, const std::string& columns) const {
        const std::string sql = "CREATE TABLE " + (is_postgres() ? quoted(schema_) + "." : std::string()) + quoted(name) + " (" +
                                columns + ")";
        if (is_postgres()) {
            ASSERT_EQ(server().query(sql).status, 0);
            return;
        }
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open((dir_ / "t.sqlite").c_str(), &db), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
    }

    static std::string quoted(const std::string& s) { return "\"" + s + "\""; }
    static std::string literal(const std::string& s) { return "'" + s + "'"; }

private:
    // One value of a query on the SQLite file; `counts` puts each table's row count after its name.
    std::string sqlite(const std::string& sql, bool counts) const {
        sqlite3* db = nullptr;
        // Read-only, so that asking about a file the export never made fails and does not create
        // it; the answer is then "", which the tests of refused exports expect. SQLite usually
        // hands out a handle even on failure, so it is closed here too.
        if (sqlite3_open_v2((dir_ / "t.sqlite").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
            sqlite3_close(db);
            return "";
        }
        // The first column of the first row. An error, no row and NULL all become "", and
        // group_concat over no rows is NULL, so an empty database reads as "". The text is copied
        // before sqlite3_finalize, which ends the life of the column's buffer.
        auto one = [&](const std::string& q) {
            sqlite3_stmt* st = nullptr;
            std::string v;
            if (sqlite3_prepare_v2(db, q.c_str(), -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW) {
                const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
                v = p ? p : "";
            }
            sqlite3_finalize(st);
            return v;
        };
        std::string out;
        if (!counts) {
            out = one(sql);
        } else {
            // A table name can't be a bound value, so this takes two steps: first the list
            // "items,orders", then a count(*) for each name cut out at the commas, giving
            // "items:945,orders:205". A name with a comma in it would be split.
            std::stringstream names(one("SELECT group_concat(name, ',') FROM (SELECT name FROM sqlite_master WHERE type = 'table' "
                                        "AND name NOT LIKE 'sqlite_%' ORDER BY name)"));
            for (std::string name; std::getline(names, name, ',');)
                out += (out.empty() ? "" : ",") + name + ":" + one("SELECT count(*) FROM \"" + name + "\"");
        }
        sqlite3_close(db);
        return out;
    }

    Kind kind_;
    fs::path dir_;
    std::string schema_;
};

// Without a ready server the two PostgreSQL kinds are left out quietly: the tests that loop over
// this still run on SQLite and CSV, and a pass then says nothing of PostgreSQL.
std::vector<Kind> kinds(bool with_csv = true) {
    std::vector<Kind> k = {Kind::Sqlite};
    if (server_ready()) k.insert(k.end(), {Kind::Script, Kind::Direct});
    if (with_csv) k.push_back(Kind::Csv);
    return k;
}

std::string demos() { return (paradox_test::corpus_dir() / "sample-demos").string(); }

TEST(ExportOptions, TablesAreChosenByNameAndLeftOutByPattern) {
    PDX_REQUIRE_CORPUS();
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* tables;  // what the target holds afterwards
        const char* said;
    };
    // ITEMS.db shows that a table may be named with its extension and in another case. Patterns
    // ignore case as well: [a-n]* takes out the names from a to n, *S those ending in s, which
    // leaves reservat. In the third case customer is both chosen and excluded, and the exclusion
    // wins. In the last two nothing is written, not even orders, which does exist.
    const Case cases[] = {
        {{"--table", "orders", "--table", "ITEMS.db"}, 0, "items:945,orders:205", ""},
        {{"--exclude", "[a-n]*", "--exclude", "*S"}, 0, "reservat:100", ""},
        {{"--table", "orders", "--table", "customer", "--exclude", "cust*"}, 0, "orders:205", ""},
        {{"--table", "orders", "--table", "nosuch"}, 1, "", "--table nosuch: the source has no such table"},
        {{"--exclude", "*"}, 1, "", "--exclude leaves no table to export"},
    };
    for (Kind k : kinds()) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(kind_name(k)) + " " + c.args[0] + " " + c.args[1] + " " + c.args.back());
            testsupport::TempDir dir;
            Target t(k, dir.path(), "chosen");
            const PdxResult r = t.run(demos(), c.args);
            EXPECT_EQ(r.status, c.status) << r.err;
            // Cases without a message have "", which find locates at 0 in any text, so the check
            // passes for them.
            EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
            EXPECT_EQ(t.tables(), c.tables);
        }
    }
}

TEST(ExportOptions, APostgresSchemaIsMadeWhenMissingAndHoldsTheTables) {
    PDX_REQUIRE_CORPUS();
    if (!server_ready()) GTEST_SKIP() << server().problem();
    for (Kind k : {Kind::Script, Kind::Direct}) {
        SCOPED_TRACE(kind_name(k));
        testsupport::TempDir dir;
        Target t(k, dir.path(), "Sales \"2024\"");
        ASSERT_EQ(server().query("DROP SCHEMA IF EXISTS \"Sales \"\"2024\"\"\" CASCADE").status, 0);
        // Counting the tables of public before and after shows whether one went astray into the
        // default schema, whatever else public holds.
        const std::string before = server().query("SELECT count(*) FROM pg_tables WHERE schemaname = 'public'").out;
        PdxResult r = t.run(demos(), {"--table", "orders", "--schema", "Sales \"2024\""});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(t.tables("Sales \"2024\""), "orders:205");
        // Into the schema that is there now: --force replaces the table in it, and only there.
        r = t.run(demos(), {"--table", "orders", "--table", "items", "--schema", "Sales \"2024\"", "--force"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(t.tables("Sales \"2024\""), "items:945,orders:205");
        EXPECT_EQ(server().query("SELECT count(*) FROM pg_tables WHERE schemaname = 'public'").out, before);
    }
    testsupport::TempDir dir;
    const PdxResult r = run_pdx({"export", demos(), "--sqlite", (dir / "x.sqlite").string(), "--schema", "s"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("--schema goes with --postgres or --connect"), std::string::npos) << r.err;
}

TEST(ExportOptions, LowerCaseNamesAreCheckedForCollisionsAfterFolding) {
    testsupport::TempDir dir;
    fs::create_directories(dir / "ok");
    fs::create_directories(dir / "clash");
    paradox::NewTable t;
    // "Größe" in the table's code page, Windows-1252.
    t.fields = {{"Cust No", paradox::kLong, 4, false}, {"2nd Name", paradox::kAlpha, 10, false},
                {"Gr\xF6\xDF" "e", paradox::kShort, 2, false}};
    t.key_fields = 1;
    t.secondary = {{"By Name", {1}}};
    t.records = {{"1", "a", "3"}, {"2", "b", "4"}};
    paradox::create_table(dir / "ok", "Order Lines", t);
    paradox::NewTable clash;
    // The two names differ as they stand and meet at "cust_no" once case and space are folded, so
    // a check made before folding would miss them.
    clash.fields = {{"Cust No", paradox::kLong, 4, false}, {"cust_no", paradox::kLong, 4, false}};
    paradox::create_table(dir / "clash", "Clash", clash);

    for (Kind k : kinds()) {
        SCOPED_TRACE(kind_name(k));
        testsupport::TempDir out;
        Target target(k, out.path(), "folded");
        PdxResult r = target.run((dir / "ok").string(), {"--lower-case"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(target.tables(), "order_lines:2");
        // A space becomes an underscore, a name that begins with a digit gets one in front, and
        // the Windows-1252 byte F6 arrives as the UTF-8 "ö".
        EXPECT_EQ(target.columns("order_lines"), "cust_no,_2nd_name,größe");
        if (k != Kind::Csv) {
            EXPECT_EQ(target.indexes(), k == Kind::Sqlite ? "order_lines_by_name" : "order_lines_by_name,order_lines_pkey");
        }

        testsupport::TempDir out2;
        Target other(k, out2.path(), "folded2");
        r = other.run((dir / "clash").string(), {"--lower-case"});
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("field 2 \"cust_no\""), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("field 1 \"cust_no\""), std::string::npos) << r.err;
        EXPECT_EQ(other.tables(), "");
    }
}

// The structure first, then the rows into it: the same tables and rows as one export, and the
// rows go only into tables with the export's columns, checked before any row is written.
TEST(ExportOptions, SchemaOnlyThenDataOnly) {
    PDX_REQUIRE_CORPUS();
    for (Kind k : kinds()) {
        SCOPED_TRACE(kind_name(k));
        testsupport::TempDir dir;
        // One target for the whole sequence, so each run below finds what the earlier ones left. A
        // new Target would drop the schema between the structure and the rows.
        Target t(k, dir.path(), "split");
        PdxResult r = t.run(demos(), {"--table", "orders", "--table", "items", "--schema-only"});
        EXPECT_EQ(r.status, 0) << r.err;
        if (k == Kind::Csv) {
            // The header lines alone; the data alone has none.
            EXPECT_EQ(t.tables(), "items:0,orders:0");
            EXPECT_EQ(t.columns("items"), "OrderNo,ItemNo,PartNo,Qty,Discount");
            testsupport::TempDir rows;
            Target data(k, rows.path(), "");
            r = data.run(demos(), {"--table", "items", "--data-only"});
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(data.tables(), "items:944");  // 945 lines, none of them a header
            EXPECT_EQ(data.columns("items"), "1003,1,1313,5,0");
            continue;
        }
        EXPECT_EQ(t.tables(), "items:0,orders:0");
        // Kept to compare once the rows are in: loading them must neither add nor drop an index.
        const std::string indexes = t.indexes();
        EXPECT_NE(indexes.find("items_"), std::string::npos) << indexes;
        EXPECT_NE(indexes.find("orders_"), std::string::npos) << indexes;
        r = t.run(demos(), {"--table", "orders", "--table", "items", "--data-only"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(t.tables(), "items:945,orders:205");
        EXPECT_EQ(t.indexes(), indexes);
        // A table that is not there, or has other columns, takes no row.
        r = t.run(demos(), {"--table", "customer", "--data-only"});
        // The structure was made for orders and items, so customer is missing. The check asks for
        // any status but 0, because for a script pdx has no connection to look with: the missing
        // table comes to light when psql loads the script, and run() gives 9.
        EXPECT_NE(r.status, 0);
        EXPECT_NE(r.err.find("customer"), std::string::npos) << r.err;
        // The first column has the exported table's name and the second does not, so a comparison
        // that stopped at the first would let it through.
        t.make_table("parts", "\"PartNo\" integer, \"Other\" integer");
        r = t.run(demos(), {"--table", "vendors", "--table", "parts", "--data-only"});
        EXPECT_NE(r.status, 0);
        EXPECT_NE(r.err.find("\"PartNo\", \"Other\""), std::string::npos) << r.err;
        EXPECT_EQ(t.tables(), "items:945,orders:205,parts:0");
    }
    const PdxResult r = run_pdx({"export", demos(), "--csv", "x", "--schema-only", "--data-only"});
    EXPECT_EQ(r.status, 2);
}

// The summary: asked for, a line per table with its rows and warnings, and the totals; not
// asked for, none (standard error is no terminal here).
TEST(ExportOptions, TheSummaryGivesEachTableAndTheTotals) {
    PDX_REQUIRE_CORPUS();
    testsupport::TempDir dir;
    fs::create_directories(dir / "src");
    for (const char* name : {"orders", "items"})
        for (const char* ext : {".db", ".px", ".VAL"})
            fs::copy_file(paradox_test::corpus_dir() / "sample-demos" / (std::string(name) + ext), dir / "src" / (std::string(name) + ext));
    std::ofstream(dir / "src" / "broken.db") << "not a table";
    const std::vector<std::string> args = {"export", (dir / "src").string(), "--sqlite", (dir / "t.sqlite").string()};
    std::vector<std::string> asked = args;
    asked.push_back("--summary");
    const PdxResult r = run_pdx(asked);
    EXPECT_EQ(r.status, 1) << r.err;
    // Starts at the summary, so that earlier warnings about the same tables are not searched. If
    // there is no summary, find gives npos, min turns it into the size, and substr returns "" and
    // does not throw.
    const std::string summary = r.err.substr(std::min(r.err.size(), r.err.find("pdx: summary\n")));
    // items refers to parts, orders to customer: a warning each, and a line each.
    const auto line = [&](const std::string& table) {
        // `at` is on the line feed before the wanted line: at + 1 skips it, and the length runs up
        // to the next line feed. A missing line gives "", and the ASSERT on the number of words
        // then fails with the summary shown.
        const std::size_t at = summary.find("\n  " + table + " ");
        return at == std::string::npos ? std::string() : summary.substr(at + 1, summary.find('\n', at + 1) - at - 1);
    };
    const auto words = [](const std::string& s) {
        std::vector<std::string> out;
        std::stringstream in(s);
        for (std::string w; in >> w;) out.push_back(w);
        return out;
    };
    // A line has four words: the name, the rows or "failed", one that is not checked here, and the
    // warnings. The ASSERTs on size come before the indexing, which could otherwise read past the
    // end.
    const auto items = words(line("items")), orders = words(line("orders")), broken = words(line("broken")),
               total = words(line("total"));
    ASSERT_EQ(items.size(), 4u) << summary;
    EXPECT_EQ(items[1], "945");
    EXPECT_EQ(items[3], "1");
    ASSERT_EQ(orders.size(), 4u) << summary;
    EXPECT_EQ(orders[1], "205");
    EXPECT_EQ(orders[3], "1");
    ASSERT_EQ(broken.size(), 4u) << summary;
    EXPECT_EQ(broken[1], "failed");
    ASSERT_EQ(total.size(), 4u) << summary;
    // 945 + 205 rows; the broken table adds none. The 2 warnings below are one each from items and
    // orders.
    EXPECT_EQ(total[1], "1150");
    EXPECT_EQ(total[3], "2");
    EXPECT_NE(summary.find("3 tables, 1 failed"), std::string::npos) << summary;
    // The second run, like the first, starts with no target file, so --summary is the one
    // difference between them.
    fs::remove(dir / "t.sqlite");
    EXPECT_EQ(run_pdx(args).err.find("summary"), std::string::npos);
}

// --encoding takes a code page as --ansi-codepage does: 1251, cp1251, windows-1251.
TEST(ExportOptions, TheEncodingIsGivenInAnyOfItsSpellings) {
    PDX_REQUIRE_CORPUS();
    testsupport::TempDir dir;
    const std::string table = (paradox_test::corpus_dir() / "paradoxdriver-history" / "note1251" / "NOTE1251.DB").string();
    std::string first;
    for (const char* spelling : {"1251", "cp1251", "CP1251", "windows-1251", "Windows-1251"}) {
        SCOPED_TRACE(spelling);
        const fs::path out = dir / spelling;
        const PdxResult r = run_pdx({"export", table, "--encoding", spelling, "--csv", out.string()});
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string text = slurp(out / "NOTE1251.csv");
        // The first spelling sets the text that the other four must equal. Five files that were
        // all empty would still fail the search for Cyrillic after the loop.
        if (first.empty()) first = text;
        EXPECT_EQ(text, first);
    }
    EXPECT_NE(first.find("\xD0"), std::string::npos);  // Cyrillic letters in UTF-8
    // Two prefixes without a number, a name of another form and a number that is no known code
    // page: wrong usage, so status 2 and not 1.
    for (const char* bad : {"windows-", "cp", "koi8-r", "99999"}) {
        const PdxResult r = run_pdx({"export", table, "--encoding", bad, "--csv", (dir / "bad").string()});
        EXPECT_EQ(r.status, 2) << bad;
        EXPECT_NE(r.err.find("--encoding"), std::string::npos) << r.err;
    }
}

}  // namespace
