// The constraints of the .VAL files in the databases: referential-integrity rules as foreign
// keys (read back from information_schema and PRAGMA foreign_key_list), and minimum and maximum
// as CHECK. Fixtures are tables made with the engine whose .VAL is then given the checks.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fstream>

#include "cli/run_pdx.h"
#include "common/temp_dir.h"
#include "export_support.h"
#include "paradox/create_table.h"
#include "paradox/header.h"
#include "paradox/support.h"

namespace fs = std::filesystem;

namespace {

exportcheck::Postgres& server() { return exportcheck::Postgres::instance(); }
bool server_ready() { return server().installed() && server().running(); }

std::vector<std::uint8_t> read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
void write_all(const fs::path& p, const std::vector<std::uint8_t>& b) {
    std::ofstream(p, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}
std::uint32_t u32(const std::vector<std::uint8_t>& b, std::size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}
void put32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}
void put16(std::vector<std::uint8_t>& b, std::size_t at, unsigned v) {
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

// A Short as a record holds it: big-endian with the sign bit flipped.
std::vector<std::uint8_t> short_value(int v) {
    const auto u = static_cast<std::uint16_t>(v ^ 0x8000);
    return {static_cast<std::uint8_t>(u >> 8), static_cast<std::uint8_t>(u)};
}

// The .VAL the engine wrote (one entry per required field, in field order) gets, for entry
// `entry`, a minimum and a maximum.
void add_range(const fs::path& val, int entry, const std::vector<std::uint8_t>& min, const std::vector<std::uint8_t>& max) {
    auto b = read_all(val);
    const std::size_t at = 0x35 + 0x1C * static_cast<std::size_t>(entry);
    put32(b, at + 0x0C, 1);
    put32(b, at + 0x10, 1);
    std::vector<std::uint8_t> values = min;
    values.insert(values.end(), max.begin(), max.end());
    b.insert(b.begin() + static_cast<std::ptrdiff_t>(at + 0x1C), values.begin(), values.end());
    put32(b, 0x09, u32(b, 0x09) + static_cast<std::uint32_t>(values.size()));
    write_all(val, b);
}

// The .VAL gets a referential-integrity section holding one rule of the table: its footer
// fields `fields` (1-based) refer to the fields `master_fields` of `master_file`.
void add_reference(const fs::path& val, const std::string& name, const std::string& master_file, const std::vector<int>& fields,
                   const std::vector<int>& master_fields) {
    auto b = read_all(val);
    const std::uint32_t footer = u32(b, 0x09);
    std::vector<std::uint8_t> section(2 + 0x1E0 + 2, 0);
    put16(section, 0, 1);
    std::copy(name.begin(), name.end(), section.begin() + 2);
    std::copy(master_file.begin(), master_file.end(), section.begin() + 2 + 0xD4);
    put16(section, 2 + 0x19E, static_cast<unsigned>(fields.size()));
    for (std::size_t i = 0; i < fields.size(); ++i) {
        put16(section, 2 + 0x1A0 + 2 * i, static_cast<unsigned>(fields[i]));
        put16(section, 2 + 0x1C0 + 2 * i, static_cast<unsigned>(master_fields[i]));
    }
    b.insert(b.begin() + footer, section.begin(), section.end());
    put32(b, 0x0D, footer);
    put32(b, 0x09, footer + static_cast<std::uint32_t>(section.size()));
    write_all(val, b);
}

// "Master" (Id, a key) and "Child" (Id, MId, both required so that the engine writes a .VAL),
// whose MId refers to Master's Id. Child comes first in the folder.
void make_master_and_child(const fs::path& dir, const std::vector<std::optional<std::string>>& child_refs) {
    paradox::NewTable master;
    master.fields = {{"Id", paradox::kLong, 4, false}, {"Name", paradox::kAlpha, 10, false}};
    master.key_fields = 1;
    master.records = {{"1", "one"}, {"2", "two"}};
    paradox::create_table(dir, "Master", master);
    paradox::NewTable child;
    child.fields = {{"Id", paradox::kLong, 4, true}, {"MId", paradox::kLong, 4, false}};
    child.fields[1].required = false;
    child.key_fields = 1;
    for (std::size_t i = 0; i < child_refs.size(); ++i) child.records.push_back({std::to_string(i + 1), child_refs[i]});
    paradox::create_table(dir, "Child", child);
    add_reference(dir / "Child.VAL", "ChildToMaster", "Master.db", {2}, {1});
}

// "table(columns)->master(columns) name" for each foreign key, sorted, from SQLite's PRAGMA.
std::string sqlite_keys(const fs::path& file) {
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    const char* sql =
        "SELECT group_concat(k, ' ') FROM (SELECT m.name || '(' || group_concat(f.\"from\", ',') || ')->' || f.\"table\" || '(' || "
        "group_concat(f.\"to\", ',') || ')' AS k FROM sqlite_master m, pragma_foreign_key_list(m.name) f WHERE m.type = 'table' "
        "GROUP BY m.name, f.id ORDER BY k)";
    std::string out;
    if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW && sqlite3_column_text(st, 0))
        out = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    sqlite3_finalize(st);
    sqlite3_close(db);
    return out;
}

// The same from information_schema, with the constraint's name: "name:table(cols)->master(cols)".
std::string postgres_keys(const std::string& schema) {
    const std::string sql =
        "SELECT coalesce(string_agg(k, ' ' ORDER BY k), '') FROM (SELECT tc.constraint_name || ':' || tc.table_name || '(' || "
        "string_agg(kcu.column_name, ',' ORDER BY kcu.ordinal_position) || ')->' || min(ccu.table_name) || '(' || "
        "(SELECT string_agg(k2.column_name, ',' ORDER BY k2.ordinal_position) FROM information_schema.referential_constraints rc "
        "JOIN information_schema.key_column_usage k2 ON k2.constraint_schema = rc.unique_constraint_schema AND k2.constraint_name = "
        "rc.unique_constraint_name WHERE rc.constraint_schema = tc.constraint_schema AND rc.constraint_name = tc.constraint_name) || "
        "')' AS k FROM information_schema.table_constraints tc JOIN information_schema.key_column_usage kcu USING "
        "(constraint_schema, constraint_name) JOIN information_schema.constraint_column_usage ccu USING (constraint_schema, "
        "constraint_name) WHERE tc.constraint_type = 'FOREIGN KEY' AND tc.table_schema = '" + schema +
        "' GROUP BY tc.constraint_schema, tc.constraint_name, tc.table_name) x";
    const exportcheck::Psql r = server().query(sql);
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out.substr(0, r.out.find('\n'));
}

// Loads the folder into PostgreSQL through both targets, each into a fresh schema of its own.
struct Loaded {
    PdxResult script, direct;
};
Loaded load_postgres(const std::string& source, const fs::path& work, std::vector<std::string> more = {}) {
    server().query("DROP SCHEMA IF EXISTS fk_script, fk_direct CASCADE");
    std::vector<std::string> a = {"export", source, "--postgres", "--schema", "fk_script", "-o", (work / "s.sql").string()};
    a.insert(a.end(), more.begin(), more.end());
    Loaded l;
    l.script = run_pdx(a);
    const exportcheck::Psql loaded = server().run_file(work / "s.sql");
    EXPECT_EQ(loaded.status, 0) << loaded.err;
    fs::remove(work / "s.sql");
    a = {"export", source, "--connect", server().uri(), "--schema", "fk_direct"};
    a.insert(a.end(), more.begin(), more.end());
    l.direct = run_pdx(a);
    return l;
}

TEST(ExportConstraints, TheSampleTablesRulesBecomeForeignKeys) {
    PDX_REQUIRE_CORPUS();
    testsupport::TempDir dir;
    const std::string demos = (paradox_test::corpus_dir() / "sample-demos").string();
    const PdxResult r = run_pdx({"export", demos, "--sqlite", (dir / "d.sqlite").string()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(sqlite_keys(dir / "d.sqlite"),
              "items(OrderNo)->orders(OrderNo) items(PartNo)->parts(PartNo) orders(CustNo)->customer(CustNo) "
              "parts(VendorNo)->vendors(VendorNo)");
    // Two fields onto a two-field key; a Long onto an AutoIncrement key.
    const std::string joins = (paradox_test::corpus_dir() / "paradoxdriver" / "joins").string();
    EXPECT_EQ(run_pdx({"export", joins, "--table", "fk4", "--table", "two", "--table", "fk1", "--table", "primary", "--sqlite",
                       (dir / "j.sqlite").string()})
                  .status,
              0);
    EXPECT_EQ(sqlite_keys(dir / "j.sqlite"), "fk1(FK)->primary(ID) fk4(FK1,FK)->two(ID1,ID2)");
    if (!server_ready()) return;
    const Loaded l = load_postgres(demos, dir.path());
    EXPECT_EQ(l.script.status, 0) << l.script.err;
    EXPECT_EQ(l.direct.status, 0) << l.direct.err;
    const std::string want =
        "CheckPartNo:items(PartNo)->parts(PartNo) CheckVendor:parts(VendorNo)->vendors(VendorNo) "
        "RefCustinOrders:orders(CustNo)->customer(CustNo) RefOrders:items(OrderNo)->orders(OrderNo)";
    EXPECT_EQ(postgres_keys("fk_script"), want);
    EXPECT_EQ(postgres_keys("fk_direct"), want);
    // With --lower-case the keys take the folded names.
    const Loaded folded = load_postgres(demos, dir.path(), {"--lower-case", "--table", "orders", "--table", "customer"});
    EXPECT_EQ(folded.direct.status, 0) << folded.direct.err;
    EXPECT_EQ(postgres_keys("fk_direct"), "refcustinorders:orders(custno)->customer(custno)");
    EXPECT_EQ(postgres_keys("fk_script"), "refcustinorders:orders(custno)->customer(custno)");
}

// A rule whose master is left out is a warning; records that refer to keys the master lacks
// are named, and the key is not made (an export with losses, status 3); NULL refers to nothing.
TEST(ExportConstraints, AForeignKeyIsMadeOnlyWhereTheRowsAgree) {
    struct Case {
        const char* what;
        std::vector<std::optional<std::string>> refs;
        std::vector<std::string> args;
        int status;
        std::string said;
        bool keyed;
    };
    const Case cases[] = {
        {"agreeing rows", {"1", "2", std::nullopt, "2"}, {}, 0, "", true},
        {"two records refer to missing keys", {"1", "5", std::nullopt, "7"}, {}, 3,
         "2 records of CHILD refer to keys that Master does not hold: record 2 (MId 5), record 4 (MId 7)", false},
        {"the master left out", {"1", "5"}, {"--table", "Child"}, 0, "refers to Master.db, which this export does not hold", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::TempDir dir;
        fs::create_directories(dir / "src");
        make_master_and_child(dir / "src", c.refs);
        auto args = std::vector<std::string>{"export", (dir / "src").string(), "--sqlite", (dir / "t.sqlite").string()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const PdxResult r = run_pdx(args);
        EXPECT_EQ(r.status, c.status) << r.err;
        std::string said = c.said;
        if (const auto at = said.find("CHILD"); at != std::string::npos) said.replace(at, 5, (dir / "src" / "Child.DB").string());
        EXPECT_NE(r.err.find(said), std::string::npos) << r.err;
        EXPECT_EQ(sqlite_keys(dir / "t.sqlite"), c.keyed ? "Child(MId)->Master(Id)" : "");
        if (!server_ready()) continue;
        const Loaded l = load_postgres((dir / "src").string(), dir.path(), c.args);
        EXPECT_EQ(l.script.status, c.status) << l.script.err;
        EXPECT_EQ(l.direct.status, c.status) << l.direct.err;
        const std::string want = c.keyed ? "ChildToMaster:Child(MId)->Master(Id)" : "";
        EXPECT_EQ(postgres_keys("fk_script"), want);
        EXPECT_EQ(postgres_keys("fk_direct"), want);
        // The key holds afterwards, the rows are all there.
        EXPECT_EQ(server().query("SELECT count(*) FROM fk_direct.\"Child\"").out, std::to_string(c.refs.size()) + "\n");
        if (c.keyed) {
            EXPECT_NE(server().query("INSERT INTO fk_direct.\"Child\" VALUES (99, 42)").status, 0);
        }
    }
}

// Minimum and maximum become a CHECK that the databases hold the rows to; where stored records
// break a check (it came after them), the column goes without it and the records are counted.
TEST(ExportConstraints, MinimumAndMaximumBecomeCheck) {
    struct Case {
        const char* what;
        std::optional<std::string> third;  // the third record's Qty; the range is 1..10, Qty required
        int status;
        const char* said;
        bool minimum, maximum, required;  // the checks the column keeps
    };
    const Case cases[] = {
        {"records in the range", "5", 0, "", true, true, true},
        {"a record over the maximum", "15", 3, "field 2 \"Qty\": 1 records break the maximum 10 of the validity checks (the first: record 3", true,
         false, true},
        {"a blank in the required field", std::nullopt, 3, "field 2 \"Qty\": 1 records break the required flag", true, true,
         false},
    };
    // A row that each check refuses, and whether the column keeps that check.
    const auto probes = [](const Case& c) {
        return std::vector<std::pair<std::string, bool>>{{"(5, 11)", c.maximum}, {"(6, 0)", c.minimum}, {"(7, NULL)", c.required}};
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::TempDir dir;
        fs::create_directories(dir / "src");
        paradox::NewTable t;
        t.fields = {{"Id", paradox::kLong, 4, false}, {"Qty", paradox::kShort, 2, true}};
        t.key_fields = 1;
        t.records = {{"1", "1"}, {"2", "10"}, {"3", c.third}};
        paradox::create_table(dir / "src", "Stock", t);
        add_range(dir / "src" / "Stock.VAL", 0, short_value(1), short_value(10));
        const fs::path lite = dir / "t.sqlite";
        const PdxResult r = run_pdx({"export", (dir / "src").string(), "--sqlite", lite.string()});
        ASSERT_EQ(r.status, c.status) << r.err;
        EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(lite.c_str(), &db), SQLITE_OK);
        EXPECT_EQ(sqlite3_exec(db, "INSERT INTO Stock VALUES (4, 10)", nullptr, nullptr, nullptr), SQLITE_OK);
        for (const auto& [row, refused] : probes(c))
            EXPECT_EQ(sqlite3_exec(db, ("INSERT INTO Stock VALUES " + row).c_str(), nullptr, nullptr, nullptr),
                      refused ? SQLITE_CONSTRAINT : SQLITE_OK)
                << row;
        sqlite3_close(db);
        if (!server_ready()) continue;
        const Loaded l = load_postgres((dir / "src").string(), dir.path());
        EXPECT_EQ(l.script.status, c.status) << l.script.err;
        EXPECT_EQ(l.direct.status, c.status) << l.direct.err;
        for (const char* schema : {"fk_script", "fk_direct"}) {
            SCOPED_TRACE(schema);
            const std::string table = std::string(schema) + ".\"Stock\"";
            EXPECT_EQ(server().query("SELECT count(*) FROM " + table).out, "3\n");
            EXPECT_EQ(server().query("INSERT INTO " + table + " VALUES (4, 10)").status, 0);
            for (const auto& [row, refused] : probes(c)) {
                const exportcheck::Psql r = server().query("INSERT INTO " + table + " VALUES " + row);
                EXPECT_EQ(r.status != 0, refused) << row << ": " << r.err;
            }
        }
    }
}

// A .VAL of level 3.x, whose layout is not known: a warning naming it, the table exported.
TEST(ExportConstraints, AValidityFileOfLevel3IsAWarningNamingIt) {
    PDX_REQUIRE_CORPUS();
    testsupport::TempDir dir;
    const fs::path table = paradox_test::corpus_dir() / "paradoxdriver" / "mtdemo" / "EMPLOYEE.DB";
    const PdxResult r = run_pdx({"export", table.string(), "--sqlite", (dir / "t.sqlite").string()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("warning: " + (table.parent_path() / "EMPLOYEE.VAL").string() + ": a validity-check file of level 3.x"),
              std::string::npos)
        << r.err;
}

}  // namespace
