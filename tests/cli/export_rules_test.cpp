// The rules pdx export keeps in both databases: the names the databases make beside a table,
// keys with blanks or duplicates, the AutoIncrement counter, --force beside other tables, two
// exports into one file at once, a full disk and a file-size limit, and nothing to export.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fstream>

#include "cli/run_pdx.h"
#include "common/temp_dir.h"
#include "export/common/export_error.h"
#include "export/common/names.h"
#include "export/common/structure.h"
#include "export/sqlite/sqlite_writer.h"
#include "export_support.h"
#include "paradox/atomic_file.h"
#include "paradox/create_table.h"
#include "paradox/header.h"
#include "paradox/record.h"
#include "paradox/table_files.h"
#include "paradox/support.h"

namespace fs = std::filesystem;
using exportcheck::run_shell;

namespace {

// One-row answers from an SQLite file, the columns joined by "|" and the rows by "\n".
std::string file_text(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A failure comes back as text, "cannot open" or "error: ...", so the caller's comparison fails
// and shows the reason. A NULL becomes the word "NULL", which keeps it apart from an empty text,
// and read-only opening keeps a missing file missing.
std::string sqlite_query(const fs::path& file, const std::string& sql) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) return "cannot open";
    sqlite3_stmt* st = nullptr;
    std::string out;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
        out = std::string("error: ") + sqlite3_errmsg(db);
    } else {
        while (sqlite3_step(st) == SQLITE_ROW) {
            for (int i = 0; i < sqlite3_column_count(st); ++i) {
                const auto* v = reinterpret_cast<const char*>(sqlite3_column_text(st, i));
                out += (i ? "|" : "") + std::string(v ? v : "NULL");
            }
            out += "\n";
        }
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return out;
}

// Runs all the statements in the string. It opens for writing and makes the file if it is missing,
// which is how the --force tests build the database they export into. The text in `msg` is
// allocated by SQLite, so sqlite3_free releases it; that takes NULL as well.
void sqlite_exec(const fs::path& file, const std::string& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    char* msg = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &msg), SQLITE_OK) << (msg ? msg : "");
    sqlite3_free(msg);
    sqlite3_close(db);
}

// A small table: a key field (Alpha, or AutoIncrement) and a name.
void make_table(const fs::path& dir, const std::string& name, std::uint8_t key_type, int key_fields,
                const std::vector<std::vector<std::optional<std::string>>>& records,
                std::vector<paradox::NewIndex> secondary = {}) {
    paradox::NewTable t;
    // An Alpha field is given 10 bytes; the other type the tests pass, AutoIncrement, is a 4-byte
    // number.
    const std::uint8_t size = key_type == paradox::kAlpha ? 10 : 4;
    t.fields = {{"Id", key_type, size, false}, {"Name", paradox::kAlpha, 20, false}};
    t.key_fields = key_fields;
    t.secondary = std::move(secondary);
    t.records = records;
    paradox::create_table(dir, name, t);
}

// Writes `key` (NULs for a blank) over field `field` (the first by default) of record `n`
// (0-based, in block 1), making values that the engine itself would refuse to write.
void patch_key(const fs::path& db, int n, const std::string& key, int field = 0) {
    // The header gives the record size and the field positions for the offset below. The write
    // then touches this one file, so index files beside it keep the values from before the patch.
    const paradox::OpenedTable t = paradox::open_table(db);
    // `in` together with `out` opens the existing file without truncating it; `out` alone would
    // empty the table.
    std::fstream f(db, std::ios::in | std::ios::out | std::ios::binary);
    // An Alpha table from make_table has records of 10 + 20 = 30 bytes, so field 1 of record 2
    // lies 2 * 30 + 10 = 70 bytes after the start of the first record. No step to another block is
    // made, which is why n has to stay within block 1.
    f.seekp(static_cast<std::streamoff>(paradox::first_record_file_offset(t.header) +
                                        static_cast<std::uint64_t>(n) * t.header.record_size +
                                        paradox::field_offset_in_record(t.header, field)));
    std::string bytes = key;
    // The value is written raw, padded with NULs or cut to the field's width: in an Alpha field of
    // 10, "b" becomes b and nine NULs, and "" becomes ten NULs, a blank. The padding also covers
    // what is left of a longer old value.
    bytes.resize(static_cast<std::size_t>(t.header.fields[static_cast<std::size_t>(field)].record_bytes), '\0');
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void set_counter(const fs::path& db, std::uint32_t counter) {
    std::fstream f(db, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(0x49);
    // The least significant byte goes first, whatever the host's own byte order: 30 is written as
    // 1E 00 00 00.
    for (int i = 0; i < 4; ++i) f.put(static_cast<char>((counter >> (8 * i)) & 0xFF));
}

int temp_files_in(const fs::path& dir) {
    int n = 0;
    for (const auto& e : fs::directory_iterator(dir)) n += paradox::is_temp_file_name(e.path().filename().string());
    return n;
}

TEST(ExportNames, DerivedNamesKeepTheirSuffixWithin63Bytes) {
    using exporter::Dialect;
    // Each letter takes two bytes, so a cut at the wrong byte would leave half a letter.
    const std::string cyrillic30 = [] {
        std::string s;
        for (int i = 0; i < 30; ++i) s += "\xD1\x8F";  // 60 bytes
        return s;
    }();
    struct Case {
        std::string table, suffix;
        Dialect dialect;
        std::string expected;
    };
    // PostgreSQL keeps 63 bytes of a name, so "_pkey" leaves 58 for the table: 60 a's lose two. 58
    // bytes are 29 whole Cyrillic letters, but behind an "x" they would end inside a letter, so
    // the cut falls back to 1 + 56. The SQLite name is not cut. A suffix that is too long by
    // itself is cut to the 61 bytes left after "t_".
    for (const Case& c : std::vector<Case>{
             {"t", "pkey", Dialect::Postgres, "t_pkey"},
             {std::string(58, 'a'), "pkey", Dialect::Postgres, std::string(58, 'a') + "_pkey"},
             {std::string(60, 'a'), "pkey", Dialect::Postgres, std::string(58, 'a') + "_pkey"},
             {cyrillic30, "pkey", Dialect::Postgres, cyrillic30.substr(0, 58) + "_pkey"},
             {"x" + cyrillic30, "pkey", Dialect::Postgres, "x" + cyrillic30.substr(0, 56) + "_pkey"},
             {std::string(60, 'a'), "pkey", Dialect::Sqlite, std::string(60, 'a') + "_pkey"},
             {"t", std::string(70, 'x'), Dialect::Postgres, "t_" + std::string(61, 'x')},
         }) {
        const std::string got = exporter::derived_name(c.table, c.suffix, c.dialect);
        EXPECT_EQ(got, c.expected) << c.table << " " << c.suffix;
        if (c.dialect == Dialect::Postgres) {
            EXPECT_LE(got.size(), 63u);
        }
    }
}

// Each folder holds tables whose names meet in one database; the table that comes second
// fails, and the message names both.
TEST(ExportNames, NamesTheDatabasesMakeAreCheckedAndACollisionNamesBoth) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
        bool postgres;
        int status;
        // Pieces of the message, chosen so that the temporary directory's path between them need
        // not be known; none for the case that succeeds.
        std::vector<std::string> said;
    };
    const auto one = std::vector<std::vector<std::optional<std::string>>>{{"1", "x"}};
    const std::vector<Case> cases = {
        {"primary key beside a table of its name",
         [&](const fs::path& d) {
             // For a primary key PostgreSQL makes an index, here "t_pkey", and within a schema
             // tables and indexes share one set of names.
             make_table(d, "t", paradox::kAlpha, 1, one);
             make_table(d, "t_pkey", paradox::kAlpha, 0, one);
         },
         true, 1, {"t_pkey.DB: the table would be named \"t_pkey\", the same name in PostgreSQL as the primary key of the table ", "/t.DB (\"t_pkey\")"}},
        {"identity sequence beside a table of its name",
         [&](const fs::path& d) {
             // No key is needed here: the AutoIncrement field alone brings an identity column,
             // whose sequence is named after table and column, "u_Id_seq".
             make_table(d, "u", paradox::kAutoIncrement, 0, one);
             make_table(d, "u_Id_seq", paradox::kAlpha, 0, one);
         },
         true, 1, {"u_Id_seq.DB: the table would be named \"u_Id_seq\"", "the sequence of field \"Id\" of the table ", "/u.DB"}},
        {"index beside a table of its name",
         [&](const fs::path& d) {
             // Fields count from 0 in an index, so {1} is Name. The index goes out as table and
             // index name joined, "v_ByName", and in SQLite too an index can't share a table's
             // name.
             make_table(d, "v", paradox::kAlpha, 1, one, {{"ByName", {1}, false, false, false}});
             make_table(d, "v_ByName", paradox::kAlpha, 0, one);
         },
         false, 1, {"v_ByName.DB: the table would be named \"v_ByName\", the same name in SQLite as the index \"ByName\""}},
        {"a table name PostgreSQL would cut", [&](const fs::path& d) { make_table(d, std::string(64, 'n'), paradox::kAlpha, 0, one); },
         true, 1, {"the table name \"" + std::string(64, 'n') + "\" has 64 bytes; PostgreSQL keeps only the first 63"}},
        {"a name SQLite keeps for itself", [&](const fs::path& d) { make_table(d, "sqlite_stat1", paradox::kAlpha, 0, one); },
         false, 1, {"SQLite keeps names that begin with sqlite_ for itself"}},
        {"a column PostgreSQL has on every table",
         [&](const fs::path& d) {
             // xmin is one of the system columns that PostgreSQL gives a table, and a user's
             // column can't take its name. The table is built here because make_table has fixed
             // field names.
             paradox::NewTable t;
             t.fields = {{"xmin", paradox::kAlpha, 5, false}};
             paradox::create_table(d, "w", t);
         },
         true, 1, {"w.DB: field 1 \"xmin\" has the name of a column PostgreSQL gives every table"}},
        {"a name the script keeps for itself", [&](const fs::path& d) { make_table(d, "pdx_export_end", paradox::kAlpha, 0, one); },
         true, 1, {"a name that the export itself uses"}},
        // SQLite makes no object named t_pkey for a primary key.
        {"no collision in SQLite",
         [&](const fs::path& d) {
             // The same two tables as in the first case; the target alone differs, so the check
             // has to go by the database and not by the names.
             make_table(d, "t", paradox::kAlpha, 1, one);
             make_table(d, "t_pkey", paradox::kAlpha, 0, one);
         },
         false, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempDir dir;
        fs::create_directories(dir / "src");
        c.make(dir / "src");
        std::vector<std::string> args = {"export", (dir / "src").string()};
        // The script is written and not loaded, so pdx has to find the collisions by itself, and
        // these cases run without a server.
        if (c.postgres) args.insert(args.end(), {"--postgres", "-o", (dir / "out.sql").string()});
        else args.insert(args.end(), {"--sqlite", (dir / "out.sqlite").string()});
        const PdxResult r = run_pdx(args);
        EXPECT_EQ(r.status, c.status) << r.err;
        for (const std::string& s : c.said) EXPECT_NE(r.err.find(s), std::string::npos) << "missing: " << s << "\nin: " << r.err;
    }
}

// A long table name gets derived names that fit, and the server takes them as they are.
TEST(ExportNames, ALongTableNameLoadsWithItsShortenedNames) {
    exportcheck::Postgres& pg = exportcheck::Postgres::instance();
    if (!pg.installed()) GTEST_SKIP() << pg.problem();
    // A machine without PostgreSQL skips the test, but a server that is installed and does not run
    // is a failure.
    ASSERT_TRUE(pg.running()) << pg.problem();
    pg.reset();
    testsupport::TempDir dir;
    const std::string name(60, 'L');
    make_table(dir.path(), name, paradox::kAutoIncrement, 1, {{"1", "x"}}, {{"ByName", {1}, false, false, false}});
    const fs::path sql = dir / "t.sql";
    const PdxResult r = run_pdx({"export", (dir / (name + ".DB")).string(), "--postgres", "-o", sql.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto loaded = pg.run_file(sql);
    ASSERT_EQ(loaded.status, 0) << loaded.err;
    // PostgreSQL cuts a name that is too long with a NOTICE and goes on, so the status alone would
    // not show it.
    EXPECT_EQ(loaded.err.find("NOTICE"), std::string::npos) << loaded.err;
    const auto names = pg.query("SELECT relname FROM pg_class WHERE relname LIKE 'LLL%' ORDER BY relname");
    // 63 bytes less "_pkey" leave 58 of the table's 60 letters; less "_ByName" or "_Id_seq" they
    // leave 56. pg_class lists tables, indexes and sequences together, and it sorts by byte, "L"
    // before "_".
    EXPECT_EQ(names.out, name + "\n" + std::string(58, 'L') + "_pkey\n" + std::string(56, 'L') + "_ByName\n" +
                             std::string(56, 'L') + "_Id_seq\n");
}

// Blanks in a key make it a unique index, with a warning and status 3; never a rowid. A key
// two records share fails its table, with the record. The same in both databases.
TEST(ExportKeys, BlanksAndDuplicatesBehaveTheSameInBothTargets) {
    exportcheck::Postgres& pg = exportcheck::Postgres::instance();
    if (pg.running()) pg.reset();
    testsupport::TempDir dir;
    fs::create_directories(dir / "blank");
    fs::create_directories(dir / "dup");
    make_table(dir / "blank", "Code", paradox::kAlpha, 1, {{"a", "one"}, {"b", "two"}, {"c", "three"}, {"d", "four"}});
    // Records count from 0 here, so 1 and 3 blank the second and the fourth, the "2 of 4 records"
    // of the warning.
    patch_key(dir / "blank/Code.DB", 1, "");
    patch_key(dir / "blank/Code.DB", 3, "");
    // The patch below blanks the 1, which leaves 5 as the highest value; the insert further down
    // therefore expects 6.
    make_table(dir / "blank", "Auto", paradox::kAutoIncrement, 1, {{"1", "blank"}, {"5", "five"}});
    patch_key(dir / "blank/Auto.DB", 0, "");
    make_table(dir / "dup", "Twice", paradox::kAlpha, 1, {{"a", "one"}, {"b", "two"}, {"c", "again"}});
    // The keys are now a, b, b, with the repeat right after its twin. Back below becomes a, b, a,
    // which a comparison with just the record before would miss.
    patch_key(dir / "dup/Twice.DB", 2, "b");
    // Keys out of order: the duplicate is not beside its twin.
    make_table(dir / "dup", "Back", paradox::kAlpha, 1, {{"a", "one"}, {"b", "two"}, {"c", "again"}});
    patch_key(dir / "dup/Back.DB", 2, "a");

    for (const bool postgres : {false, true}) {
        SCOPED_TRACE(postgres ? "PostgreSQL" : "SQLite");
        if (postgres && !pg.running()) GTEST_SKIP() << pg.problem();
        const fs::path out = dir / (postgres ? "b.sql" : "b.sqlite");
        std::vector<std::string> args = {"export", (dir / "blank").string()};
        if (postgres) args.insert(args.end(), {"--postgres", "-o", out.string()});
        else args.insert(args.end(), {"--sqlite", out.string()});
        const PdxResult r = run_pdx(args);
        EXPECT_EQ(r.status, 3) << r.err;
        EXPECT_NE(r.err.find("Code.DB: 2 of 4 records leave a key field blank; the key becomes a unique index \"Code_pkey\""),
                  std::string::npos)
            << r.err;
        EXPECT_NE(r.err.find("Auto.DB: 1 of 2 records leave a key field blank"), std::string::npos) << r.err;
        const std::string blanks = "SELECT (SELECT count(*) FROM \"Auto\" WHERE \"Id\" IS NULL), (SELECT count(*) FROM \"Code\" WHERE \"Id\" IS NULL)";
        if (postgres) {
            const auto loaded = pg.run_file(out);
            ASSERT_EQ(loaded.status, 0) << loaded.err;
            EXPECT_EQ(pg.query(blanks).out, "1|2\n");
            EXPECT_EQ(pg.query("SELECT indexdef FROM pg_indexes WHERE tablename = 'Code'").out,
                      "CREATE UNIQUE INDEX \"Code_pkey\" ON public.\"Code\" USING btree (\"Id\")\n");
            // The unique index is not enough to check: a primary key would make the column NOT
            // NULL and refuse the blanks, so neither table may have a constraint of type p.
            EXPECT_EQ(pg.query("SELECT count(*) FROM pg_constraint WHERE contype = 'p' AND conrelid IN ('\"Code\"'::regclass, "
                               "'\"Auto\"'::regclass)").out,
                      "0\n");
            // The field with a blank takes values from a sequence of its own, after the highest.
            EXPECT_EQ(pg.query("INSERT INTO \"Auto\" (\"Name\") VALUES ('n') RETURNING \"Id\"").out, "6\n");
        } else {
            EXPECT_EQ(sqlite_query(out, blanks), "1|2\n");
            EXPECT_EQ(sqlite_query(out, "SELECT sql FROM sqlite_master WHERE type = 'index' AND tbl_name = 'Code'"),
                      "CREATE UNIQUE INDEX \"Code_pkey\" ON \"Code\" (\"Id\")\n");
            // pk is above 0 for a key column. An INTEGER PRIMARY KEY would be the rowid, and
            // SQLite would put a number of its own where the NULL belongs.
            EXPECT_EQ(sqlite_query(out, "SELECT count(*) FROM pragma_table_info('Auto') WHERE pk > 0"), "0\n");
        }

        const fs::path dup = dir / (postgres ? "d.sql" : "d.sqlite");
        args = {"export", (dir / "dup").string()};
        if (postgres) args.insert(args.end(), {"--postgres", "-o", dup.string()});
        else args.insert(args.end(), {"--sqlite", dup.string()});
        const PdxResult d = run_pdx(args);
        EXPECT_EQ(d.status, 1) << d.err;
        // Record 3 is named for both tables, the later of the two that share a key, even though in
        // Back its twin is record 1.
        for (const char* table : {"Twice.DB", "Back.DB"})
            EXPECT_NE(d.err.find(std::string(table) + ": block 1, record 3 (record 3 of the table): the key is the same as an "
                                                     "earlier record's"),
                      std::string::npos)
                << d.err;
        // Both tables of the folder failed, so no output is put in place, not even an empty one.
        EXPECT_FALSE(fs::exists(dup));
    }

    // A CSV file carries no key: the records go across with nothing lost, and a key two records
    // share still tells of a damaged table.
    const fs::path csv = dir / "csv";
    const PdxResult c = run_pdx({"export", (dir / "blank").string(), "--csv", csv.string()});
    // No index is made from the key, so the blanks bring no warning, and the status is 0 where the
    // databases gave 3.
    EXPECT_EQ(c.status, 0) << c.err;
    EXPECT_EQ(c.err.find("leave a key field blank"), std::string::npos) << c.err;
    EXPECT_EQ(file_text(csv / "Code.csv"), "Id,Name\r\na,one\r\n,two\r\nc,three\r\n,four\r\n");
    EXPECT_EQ(file_text(csv / "Auto.csv"), "Id,Name\r\n,blank\r\n5,five\r\n");
    const PdxResult cd = run_pdx({"export", (dir / "dup").string(), "--csv", (dir / "csv-dup").string()});
    EXPECT_EQ(cd.status, 1) << cd.err;
    EXPECT_NE(cd.err.find("the key is the same as an earlier record's"), std::string::npos) << cd.err;
}

// A unique secondary index whose records repeat a value is made as a plain index, with a
// warning naming the record and status 3, so that the load never fails on it; blanks repeat
// nothing. A case-insensitive index folds ASCII letters as both databases do; letters beyond
// ASCII PostgreSQL folds by its locale, so there such an index is not unique either.
TEST(ExportKeys, AUniqueIndexWithRepeatedValuesIsMadeNotUnique) {
    exportcheck::Postgres& pg = exportcheck::Postgres::instance();
    if (pg.running()) pg.reset();
    testsupport::TempDir dir;
    struct Case {
        const char* table;
        bool case_insensitive;
        std::vector<std::string> names;  // the Name of each record ("" a blank), in key order
        // Two answers, because the databases differ over letters beyond ASCII; Accents is the case
        // where they part.
        bool repeated_in_sqlite, repeated_in_postgres;
    };
    // Unfolded, Ann, ANN and ann are three values; folded, aNN repeats Ann. SQLite's NOCASE folds
    // A to Z alone, so Åsa and åsa stay apart there. Blanks arrive as NULL, and a unique index
    // takes NULLs as different from one another.
    const std::vector<Case> cases = {
        {"Same", false, {"Ann", "Bob", "Ann"}, true, true},
        {"Cased", false, {"Ann", "ANN", "ann"}, false, false},
        {"Folded", true, {"Ann", "Bob", "aNN"}, true, true},
        {"Blanks", true, {"", "Bob", ""}, false, false},
        {"Accents", true, {"\xC5sa", "\xE5sa", "Bob"}, false, true},  // cp1252: Åsa, åsa
    };
    for (const Case& c : cases) {
        // The engine refuses repeated values in a unique index: distinct ones, then patched in.
        std::vector<std::vector<std::optional<std::string>>> records;
        // Keys a, b, c and names n0, n1, n2 are distinct, as the engine asks; the loop at the end
        // of this body then writes the case's own names over field 1.
        for (std::size_t i = 0; i < c.names.size(); ++i) records.push_back({std::string(1, static_cast<char>('a' + i)), "n" + std::to_string(i)});
        make_table(dir.path(), c.table, paradox::kAlpha, 1, records, {{"ByName", {1}, c.case_insensitive, true, false}});
        for (std::size_t i = 0; i < c.names.size(); ++i) patch_key(dir / (std::string(c.table) + ".DB"), static_cast<int>(i), c.names[i], 1);
    }
    for (const bool postgres : {false, true}) {
        SCOPED_TRACE(postgres ? "PostgreSQL" : "SQLite");
        if (postgres && !pg.running()) GTEST_SKIP() << pg.problem();
        const fs::path out = dir / (postgres ? "u.sql" : "u.sqlite");
        std::vector<std::string> args = {"export", dir.path().string()};
        if (postgres) args.insert(args.end(), {"--postgres", "-o", out.string()});
        else args.insert(args.end(), {"--sqlite", out.string()});
        const PdxResult r = run_pdx(args);
        // Same draws a warning in both databases, which is enough for status 3. The output is
        // still complete, so loading the script has to succeed.
        EXPECT_EQ(r.status, 3) << r.err;
        if (postgres) {
            const auto loaded = pg.run_file(out);
            ASSERT_EQ(loaded.status, 0) << loaded.err;
        }
        for (const Case& c : cases) {
            SCOPED_TRACE(c.table);
            const bool repeated = postgres ? c.repeated_in_postgres : c.repeated_in_sqlite;
            const std::string t = c.table, index = "\"" + t + "_ByName\" of table \"" + t + "\"";
            // In the cases with a repeat, the third record is the one that repeats the first: Ann
            // in Same, aNN in Folded.
            const std::string warning =
                t + ".DB: block 1, record 3 (record 3 of the table): the record repeats an earlier record's value in the "
                    "unique index " + index + "; the index is made, but not unique";
            // In PostgreSQL Accents gets another message: whether Åsa and åsa are equal depends on
            // the server's locale, so pdx reports no repeat but names the first record with such a
            // letter, record 1.
            const bool accents = t == "Accents" && postgres;
            // Compares the presence of the warning with `repeated`, so the check also fails when a
            // warning appears for a table that needs none.
            EXPECT_EQ(r.err.find(accents ? "record 1 of the table): the unique index " + index + " ignores case" : warning) !=
                          std::string::npos,
                      repeated)
                << r.err;
            const std::string rows = "SELECT count(*) FROM \"" + t + "\"";
            if (postgres) {
                EXPECT_EQ(pg.query(rows).out, "3\n");
                EXPECT_EQ(pg.query("SELECT indexdef LIKE 'CREATE UNIQUE%' FROM pg_indexes WHERE indexname = '" + t + "_ByName'").out,
                          repeated ? "f\n" : "t\n");
            } else {
                EXPECT_EQ(sqlite_query(out, rows), "3\n");
                EXPECT_EQ(sqlite_query(out, "SELECT \"unique\" FROM pragma_index_list('" + t + "') WHERE name = '" + t + "_ByName'"),
                          repeated ? "0\n" : "1\n");
            }
        }
    }
}

// The next AutoIncrement value follows the greater of the header's counter and the highest
// stored value: CUSTOMER's header says 44 over values up to 20; the fixture's says 1 over 3.
TEST(ExportKeys, AutoIncrementGoesOnAfterTheCounterOrTheHighestValue) {
    PDX_REQUIRE_CORPUS();
    exportcheck::Postgres& pg = exportcheck::Postgres::instance();
    if (pg.running()) pg.reset();
    testsupport::TempDir dir;
    make_table(dir.path(), "Low", paradox::kAutoIncrement, 1, {{"1", "a"}, {"2", "b"}, {"3", "c"}});
    set_counter(dir / "Low.DB", 1);
    make_table(dir.path(), "Loose", paradox::kAutoIncrement, 0, {{"7", "a"}});
    set_counter(dir / "Loose.DB", 30);
    struct Case {
        fs::path table;
        std::string name;
        const char* next;
    };
    // The next value is the greater of the counter and the highest value, plus one: max(44, 20) +
    // 1 = 45, max(1, 3) + 1 = 4, max(30, 7) + 1 = 31.
    for (const Case& c : std::vector<Case>{{paradox_test::corpus_dir() / "paradoxdriver/db/CUSTOMER.DB", "CUSTOMER", "45"},
                                           {dir / "Low.DB", "Low", "4"},
                                           {dir / "Loose.DB", "Loose", "31"}}) {
        SCOPED_TRACE(c.name);
        const fs::path lite = dir / (c.name + ".sqlite"), sql = dir / (c.name + ".sql");
        const std::string id = c.name == "CUSTOMER" ? "CustNo" : "Id";
        const std::string insert = "INSERT INTO \"" + c.name + "\" (\"" + id + "\") VALUES (DEFAULT) RETURNING \"" + id + "\"";
        if (c.name != "Loose") {  // SQLite hands out values only for a key (its rowid)
            ASSERT_EQ(run_pdx({"export", c.table.string(), "--sqlite", lite.string()}).status, 0);
            sqlite3* db = nullptr;
            ASSERT_EQ(sqlite3_open(lite.c_str(), &db), SQLITE_OK);
            // NULL in an INTEGER PRIMARY KEY asks SQLite to choose the number;
            // sqlite3_last_insert_rowid then gives it, because such a key is the rowid itself.
            ASSERT_EQ(sqlite3_exec(db, ("INSERT INTO \"" + c.name + "\" (\"" + id + "\") VALUES (NULL)").c_str(), nullptr, nullptr, nullptr),
                      SQLITE_OK);
            EXPECT_EQ(std::to_string(sqlite3_last_insert_rowid(db)), c.next);
            sqlite3_close(db);
        }
        // The loop goes on and the test is not skipped, so the SQLite half still runs for the
        // tables that remain.
        if (!pg.running()) continue;
        ASSERT_EQ(run_pdx({"export", c.table.string(), "--postgres", "-o", sql.string()}).status, 0);
        ASSERT_EQ(pg.run_file(sql).status, 0);
        EXPECT_EQ(pg.query(insert).out, std::string(c.next) + "\n");
    }
}

// --force into an SQLite file keeps its other tables and replaces the exported ones; a table
// with triggers, or a file that is no database, stops it with the file left as it was.
TEST(ExportForce, SqliteKeepsTheOtherTables) {
    testsupport::TempDir dir;
    fs::create_directories(dir / "src");
    make_table(dir / "src", "One", paradox::kAlpha, 1, {{"a", "new"}});
    const fs::path out = dir / "out.sqlite";
    // SQLite compares table names without regard to case, so "one" stands in the way of the
    // export's "One" and is replaced. The view reads from "One" a column that the old table lacks;
    // it gives the exported value once the new table is there.
    sqlite_exec(out, "CREATE TABLE keepme (k); INSERT INTO keepme VALUES ('kept'); CREATE TABLE \"one\" (old); "
                     "CREATE VIEW seen AS SELECT \"Name\" FROM \"One\"");
    const PdxResult r = run_pdx({"export", (dir / "src").string(), "--sqlite", out.string(), "--force"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(sqlite_query(out, "SELECT k FROM keepme"), "kept\n");
    EXPECT_EQ(sqlite_query(out, "SELECT * FROM seen"), "new\n");
    EXPECT_EQ(sqlite_query(out, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name"), "One\nkeepme\n");

    // Dropping a table in SQLite drops its triggers too, so replacing "One" would lose this one
    // without a word.
    sqlite_exec(out, "CREATE TABLE log (x); CREATE TRIGGER noted AFTER INSERT ON \"One\" BEGIN INSERT INTO log VALUES (1); END");
    const std::string before = slurp(out);
    const PdxResult t = run_pdx({"export", (dir / "src").string(), "--sqlite", out.string(), "--force"});
    EXPECT_EQ(t.status, 1);
    EXPECT_NE(t.err.find("out.sqlite: the table \"One\" that the export would replace has the triggers \"noted\""), std::string::npos)
        << t.err;
    EXPECT_EQ(slurp(out), before);

    // A log beside the file holds changes that a copy of the file would not have.
    sqlite_exec(out, "DROP TRIGGER noted");
    const std::string unlogged = slurp(out);
    dir.write("out.sqlite-wal", "");
    const PdxResult w = run_pdx({"export", (dir / "src").string(), "--sqlite", out.string(), "--force"});
    EXPECT_EQ(w.status, 1);
    EXPECT_NE(w.err.find("out.sqlite-wal holds changes of the database that are not in the file yet"), std::string::npos) << w.err;
    EXPECT_EQ(slurp(out), unlogged);
    fs::remove(dir / "out.sqlite-wal");
    // A database in WAL mode, closed: its tables stay, and no log is left beside it.
    const fs::path wal = dir / "wal%?#.sqlite";
    // When the last connection closes, SQLite moves the log into the file and removes it, so no
    // -wal file stops this export. The characters %, ? and # have a meaning in SQLite's URI file
    // names, so a path passed in that form must have them escaped.
    sqlite_exec(wal, "PRAGMA journal_mode = WAL; CREATE TABLE keepme (k); INSERT INTO keepme VALUES ('kept')");
    ASSERT_EQ(run_pdx({"export", (dir / "src").string(), "--sqlite", wal.string(), "--force"}).status, 0);
    EXPECT_EQ(sqlite_query(wal, "SELECT (SELECT k FROM keepme), (SELECT \"Name\" FROM \"One\")"), "kept|new\n");
    EXPECT_FALSE(fs::exists(dir / "wal%?#.sqlite-wal"));

    dir.write("notes.txt", "not a database");
    const PdxResult n = run_pdx({"export", (dir / "src").string(), "--sqlite", (dir / "notes.txt").string(), "--force"});
    EXPECT_EQ(n.status, 1);
    EXPECT_NE(n.err.find("notes.txt: is no SQLite database"), std::string::npos) << n.err;
    EXPECT_EQ(slurp(dir / "notes.txt"), "not a database");
    EXPECT_EQ(temp_files_in(dir.path()), 0);
}

// Two exports into one file at once: into a new file one of them wins and the other says so;
// with --force into an existing database they take turns, and every table is there.
TEST(ExportTarget, TwoExportsAtOnceLoseNothingSilently) {
    testsupport::TempDir dir;
    std::vector<std::vector<std::optional<std::string>>> many;
    for (int i = 0; i < 3000; ++i) many.push_back({std::to_string(i), "name " + std::to_string(i)});
    for (const char* t : {"A", "B"}) {
        fs::create_directories(dir / t);
        make_table(dir / t, std::string("T") + t, paradox::kAlpha, 1, many);
    }
    const std::string pdx = shell_quote(PDX_BINARY);
    // Starts both exports in the background of one shell, each with its own files for messages and
    // status, and waits for both; without `wait` the files could be read too soon. A's status
    // comes first, so "0\n1\n" means that A won.
    auto both = [&](const fs::path& out, const std::string& force) {
        std::string cmd;
        for (const char* t : {"A", "B"})
            cmd += "(" + pdx + " export " + shell_quote((dir / t).string()) + " --sqlite " + shell_quote(out.string()) + force + " 2>" +
                   shell_quote((dir / (std::string("err") + t)).string()) + "; echo $? >" +
                   shell_quote((dir / (std::string("status") + t)).string()) + ") & ";
        run_shell(cmd + "wait");
        return slurp(dir / "statusA") + slurp(dir / "statusB");
    };
    // How the two exports interleave differs from run to run, so there are four rounds, each on
    // new file names.
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        const fs::path out = dir / ("new" + std::to_string(round) + ".sqlite");
        const std::string statuses = both(out, "");
        // Two zeros would mean that one export had silently replaced the other's file, two ones
        // that neither was put in place.
        ASSERT_TRUE(statuses == "0\n1\n" || statuses == "1\n0\n") << statuses;
        const std::string loser = statuses == "0\n1\n" ? "B" : "A", winner = loser == "A" ? "B" : "A";
        const std::string err = slurp(dir / ("err" + loser));
        // The loser may find the file there at its start, or find that one has appeared while it
        // was at work; which of the two is a matter of timing.
        EXPECT_TRUE(err.find("another program made this file while the export ran") != std::string::npos ||
                    err.find("exists already") != std::string::npos)
            << err;
        EXPECT_EQ(sqlite_query(out, "SELECT name FROM sqlite_master WHERE type = 'table'"), "T" + winner + "\n");

        const fs::path shared = dir / ("shared" + std::to_string(round) + ".sqlite");
        sqlite_exec(shared, "CREATE TABLE keepme (k)");
        // Here both must succeed. If the two worked from the same old state of the database, the
        // later one would undo the earlier one's table; the list below would then lack TA or TB.
        EXPECT_EQ(both(shared, " --force"), "0\n0\n") << slurp(dir / "errA") << slurp(dir / "errB");
        EXPECT_EQ(sqlite_query(shared, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name"), "TA\nTB\nkeepme\n");
    }
    EXPECT_EQ(temp_files_in(dir.path()), 0);
}

// A full disk or a file-size limit: status 1, the file named with the reason, nothing put in
// place and no temporary file left; an existing database stays as it was.
TEST(ExportTarget, AFullDiskOrASizeLimitPutsNothingInPlace) {
    testsupport::TempDir dir;
    fs::create_directories(dir / "src");
    std::vector<std::vector<std::optional<std::string>>> many;
    // 4000 names of 19 bytes are 76000 bytes by themselves, more than the 65536 that each form of
    // output is allowed below.
    for (int i = 0; i < 4000; ++i) many.push_back({std::to_string(i), "a name of twenty ch"});
    make_table(dir / "src", "Big", paradox::kAlpha, 1, many);
    const std::string pdx = shell_quote(PDX_BINARY), src = shell_quote((dir / "src").string());
    // unshare -rm runs a command as root inside user and mount namespaces of its own, without real
    // privileges. Some systems forbid it; then the full disk is left out and the size limit still
    // tested.
    const bool tmpfs = run_shell("unshare -rm true").status == 0;
    for (const bool postgres : {false, true}) {
        SCOPED_TRACE(postgres ? "PostgreSQL script" : "SQLite");
        const std::string target = postgres ? " --postgres -o " : " --sqlite ";
        // 64 KiB at most a file.
        fs::create_directories(dir / "limit");
        // The limit counts in blocks of 512 bytes: 128 * 512 = 65536, the number in the expected
        // SQLite message. It holds for this shell and the pdx it starts, not for the test program.
        const auto limited = run_shell("ulimit -f 128; " + pdx + " export " + src + target + shell_quote((dir / "limit/out").string()));
        EXPECT_EQ(limited.status, 1) << limited.err;
        EXPECT_NE(limited.err.find("/limit/out: "), std::string::npos) << limited.err;
        EXPECT_NE(limited.err.find(postgres ? "File too large" : "the file reached the file-size limit of 65536 bytes"), std::string::npos)
            << limited.err;
        EXPECT_TRUE(fs::is_empty(dir / "limit")) << limited.err;

        if (!tmpfs) continue;
        // The mount is seen inside the namespace alone and goes with it, so the same inner shell
        // has to report the status and list the directory. The quoting is nested to match: each
        // path for the inner sh, then the whole command for the outer shell.
        const auto full = run_shell("unshare -rm sh -c " +
                                    shell_quote("mount -t tmpfs -o size=64k tmpfs " + shell_quote((dir / "limit").string()) +
                                                " && " + pdx + " export " + src + target +
                                                shell_quote((dir / "limit/out").string()) + "; echo status $?; ls -A " +
                                                shell_quote((dir / "limit").string())));
        // Nothing follows the status, so the directory is empty; ls -A would list hidden temporary
        // files as well.
        EXPECT_EQ(full.out, "status 1\n") << full.err;
        EXPECT_NE(full.err.find("/limit/out: "), std::string::npos) << full.err;
        EXPECT_NE(full.err.find(postgres ? "No space left on device" : "database or disk is full"), std::string::npos) << full.err;
    }
    // The skip comes after the loop, so the file-size limit has been tried for both targets by
    // then.
    if (!tmpfs) GTEST_SKIP() << "no mount namespace here (unshare -rm): the full disk is not tried";
}

TEST(ExportUsage, NothingToExportIsAnError) {
    testsupport::TempDir dir;
    fs::create_directories(dir / "empty");
    for (const std::string& source : {(dir / "empty").string(), std::string("/proc")}) {
        SCOPED_TRACE(source);
        const PdxResult r = run_pdx({"export", source, "--sqlite", (dir / "out.sqlite").string()});
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(source + ": holds no Paradox tables; nothing was exported"), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(dir / "out.sqlite"));
    }
}

}  // namespace

// The SQLite writer writes rows in groups: a row the database refuses inside a group is named
// by its own number, the table leaves nothing, and the next table's rows (whole groups and the
// rest, text and bytes) arrive in order, each value in its column.
TEST(ExportTarget, SqliteGroupsOfRowsKeepTheirOrderAndNameTheRefusedRow) {
    testsupport::TempDir dir;
    const fs::path file = dir.path() / "out.sqlite";
    auto column = [](const char* name, std::uint8_t type, int bytes, bool required) {
        exporter::ExportColumn c;
        c.name = name;
        c.field = paradox::Field{name, type, static_cast<std::uint8_t>(bytes), bytes};
        c.required = required;
        return c;
    };
    exporter::ExportTable t;
    t.columns = {column("N", paradox::kLong, 4, true), column("Note", paradox::kAlpha, 20, true),
                 column("Raw", paradox::kBytes, 4, false)};
    const exporter::Utf8Text text(1252);
    auto cells = [](std::int64_t n, bool blank_note) {
        std::vector<exporter::Cell> c(3);
        c[0].kind = paradox::ValueKind::Integer;
        c[0].integer = n;
        // The comma puts both assignments under the one `if`; for a blank note the cell keeps the
        // kind and text it was made with.
        if (!blank_note) c[1].kind = paradox::ValueKind::Text, c[1].text = "r\xC3\xA9" + std::to_string(n);
        c[2].kind = paradox::ValueKind::Bytes;
        // The length is given because a plain literal would end at the NUL. For n = 10 the bytes
        // are 00 01 0A.
        c[2].text = std::string("\0\x01", 2) + static_cast<char>(n);
        return c;
    };
    auto writer = exporter::make_sqlite_writer(file.string(), false);
    t.name = "refused";
    writer->begin_table(t, text);
    std::uint64_t refused = 0;
    try {
        // Row 100 has no Note, and that column is required. As rows go out in groups, the refusal
        // may surface in a later row() or in end_table(), so both calls stand inside the try.
        for (int n = 1; n <= 150; ++n) writer->row(cells(n, n == 100));
        writer->end_table(exporter::TableEnd{150, {0, 0, 0}});
    } catch (const exporter::ExportError& e) {
        refused = e.row;
        EXPECT_NE(e.message.find("NOT NULL"), std::string::npos) << e.message;
        // The refused table is given up before the writer begins the next one, so none of its rows
        // or its structure stay in the file.
        writer->abort_table();
    }
    // The number must be that of the refused row itself, not of the row at which its group was
    // sent.
    EXPECT_EQ(refused, 100u);
    t.name = "kept";
    writer->begin_table(t, text);
    for (int n = 1; n <= 150; ++n) writer->row(cells(n, false));
    writer->end_table(exporter::TableEnd{150, {0, 0, 0}});
    writer->finish(1);
    writer.reset();
    EXPECT_EQ(sqlite_query(file, "SELECT count(*) FROM sqlite_master WHERE name = 'refused'"), "0\n");
    // A comparison gives 1 or 0, so a sum of 150 means that it holds in all 150 rows. N = rowid
    // shows that the order was kept; the other two show that text and bytes stayed with their row,
    // "ré10" and 00010A for N = 10.
    EXPECT_EQ(sqlite_query(file, "SELECT count(*), sum(N = rowid), sum(Note = 'r\xC3\xA9' || N), "
                                 "sum(hex(Raw) = '0001' || printf('%02X', N)) FROM kept"),
              "150|150|150|150\n");
}
