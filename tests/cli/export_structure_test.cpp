// The structure pdx export makes, read back from each database: every field type, required
// fields, defaults and ranges, the primary key, unique, descending and case-insensitive indexes.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <fstream>

#include "export/common/export_error.h"
#include "export/common/value_text.h"
#include "cli/run_pdx.h"
#include "common/temp_dir.h"
#include "export_support.h"
#include "paradox/create_table.h"
#include "paradox/create_values.h"
#include "paradox/header.h"
#include "paradox/support.h"

namespace fs = std::filesystem;

namespace {

// One field's checks in a validity-check file: values as text in the forms create_table takes.
struct Check {
    // Zero-based position in the table's field list, so 2 is Qty; pdx's own messages count from
    // one and call it field 3.
    int field;
    bool required;
    const char *minimum, *maximum, *default_value;  // nullptr: none
};

// Overwrites four bytes at the given offset, low byte first, so 0x1234 becomes 34 12 00 00. It
// never grows the string: the caller must already have made it at least at + 4 bytes long.
void put_u32(std::string& out, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + static_cast<std::size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// Writes a .VAL (the layout of level 4 and 5 files) in place of the one create_table made.
void write_checks(const fs::path& file, const std::vector<paradox::NewField>& fields) {
    // The numbers are positions in the list make_every_type builds, so adding or moving a field
    // there means renumbering here. Between them the entries cover a range, a lone minimum, a lone
    // maximum, a default alone, and the required flag with a default.
    const std::vector<Check> checks = {
        {2, true, "0", "100", "1"},        {3, false, nullptr, nullptr, "9.5"},
        {4, false, "0.25", "2.5", nullptr}, {5, false, nullptr, nullptr, "True"},
        {6, false, "1900-01-01", nullptr, "2000-01-01"}, {7, false, nullptr, "18:00:00", nullptr},
        {10, false, "0", "1000.5", nullptr}, {17, true, "A", nullptr, "nobody"},
    };
    // The fixed header comes first as zeros; the bytes that matter are filled in by offset, and
    // the footer's position can only be set once the checks are written.
    std::string out(0x35, '\0');
    out[1] = 9;
    out[2] = static_cast<char>(checks.size());
    out[7] = static_cast<char>(fields.size() + 1);
    for (const Check& c : checks) {
        const auto& f = fields[static_cast<std::size_t>(c.field)];
        // Each check is a 28-byte head followed by its values. The three flags at 0x0C, 0x10 and
        // 0x14 say which values are present, so they must agree with what the loop below appends.
        std::string head(0x1C, '\0');
        head[0] = static_cast<char>(c.field);
        head[2] = c.required ? 1 : 0;
        put_u32(head, 0x0C, c.minimum ? 1 : 0);
        put_u32(head, 0x10, c.maximum ? 1 : 0);
        put_u32(head, 0x14, c.default_value ? 1 : 0);
        out += head;
        // The order minimum, maximum, default matches the flags, and an absent value takes no
        // bytes at all. Qty is followed by three values, Price by just one.
        for (const char* v : {c.minimum, c.maximum, c.default_value}) {
            if (!v) continue;
            // The buffer gets the width the field has in a record, worked out from its type and
            // size byte, and encode_new_value fills it from the text.
            std::vector<std::uint8_t> bytes(static_cast<std::size_t>(paradox::new_field_record_bytes(f.type, f.size_byte)));
            paradox::encode_new_value(f.type, f.size_byte, v, bytes);
            out.append(bytes.begin(), bytes.end());
        }
    }
    // Taken after the last check and before anything of the footer is appended, because this
    // length is the offset at which the footer starts; the header receives it at 0x09.
    const std::size_t footer = out.size();
    put_u32(out, 0x09, static_cast<std::uint32_t>(footer));
    // The braces build the string from a list of characters, so the zeros are kept as real bytes:
    // with 18 fields this is 18 and five zeros. A plain literal converted to a string would stop
    // at its first zero.
    out += std::string{static_cast<char>(fields.size()), 0, 0, 0, 0, 0};
    // Field numbers here start at one and take two bytes each, unlike the zero-based number in a
    // check's head.
    for (std::size_t i = 0; i < fields.size(); ++i) out += std::string{static_cast<char>(i + 1), 0};
    for (const auto& f : fields) out += std::string{static_cast<char>(f.type), static_cast<char>(f.size_byte)};
    out += std::string(79, '\0');
    for (const auto& f : fields) out += f.name + std::string(1, '\0');
    fs::remove(file);
    // The temporary stream is closed at the end of this statement, so the file is complete when
    // the function returns. Binary mode keeps bytes equal to a newline from being translated on
    // platforms that do so.
    std::ofstream(file, std::ios::binary) << out;
}

using Records = std::vector<std::vector<std::optional<std::string>>>;

// One value per field, in field order. The values keep within the checks, with Ratio 0.25 exactly
// on its minimum, so the limits have to be inclusive for an export without warnings.
const Records kEveryRecord = {{"A1", "1", "5", "9.5", "0.25", "True", "2001-02-03", "10:00:00", "2001-02-03 04:05:06", "1", "12.34",
                               "0a0b", "short memo", "", "", "", "", "Smith"}};

// A level-7 table of every type, keyed on its first two fields, with three kinds of index.
void make_every_type(const fs::path& dir, const Records& records = kEveryRecord) {
    paradox::NewTable t;
    // The position of a field matters: the validity checks, the secondary indexes and the records
    // all refer to it. Those marked true, Qty and Name, are the two that the validity checks mark
    // as required.
    t.fields = {{"Code", paradox::kAlpha, 10, false},  {"Id", paradox::kLong, 4, false},
                {"Qty", paradox::kShort, 2, true},      {"Price", paradox::kMoney, 8, false},
                {"Ratio", paradox::kNumber, 8, false},  {"Ok", paradox::kLogical, 1, false},
                {"Born", paradox::kDate, 4, false},     {"At", paradox::kTime, 4, false},
                {"Stamp", paradox::kTimestamp, 8, false}, {"Seq", paradox::kAutoIncrement, 4, false},
                {"Amount", paradox::kBcd, 2, false},    {"Raw", paradox::kBytes, 4, false},
                {"Note", paradox::kMemo, 20, false},    {"Fmt", paradox::kFormattedMemo, 10, false},
                {"Bin", paradox::kBinary, 10, false},   {"Ole", paradox::kOle, 10, false},
                {"Pic", paradox::kGraphic, 10, false},  {"Name", paradox::kAlpha, 20, true}};
    t.key_fields = 2;
    // Field numbers are zero-based: 17 is Name, 2 is Qty, 6 is Born. The three flags are, in
    // order, case-insensitive, unique and descending, as the index definitions expected in the
    // tests show.
    t.secondary = {{"ByName", {17}, true, false, false}, {"OneQty", {2}, false, true, false}, {"Latest", {6, 17}, false, false, true}};
    t.records = records;
    paradox::create_table(dir, "Every", t);
    // Has to follow create_table, which would otherwise leave its own .VAL in place. As the
    // records are stored by then, a test can pass ones that break these checks.
    write_checks(dir / "Every.VAL", t.fields);
}

TEST(ExportStructure, SqliteSchema) {
    testsupport::TempDir dir;
    make_every_type(dir.path());
    const fs::path out = dir / "e.sqlite";
    const PdxResult r = run_pdx({"export", (dir / "Every.DB").string(), "--sqlite", out.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(out.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    // Sorting by type descending puts the table before its indexes. Names then sort by byte value,
    // so SQLite's own sqlite_autoindex entry comes after the Every_ ones and its NULL ends the
    // expected text.
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT sql FROM sqlite_master ORDER BY type DESC, name", -1, &st, nullptr), SQLITE_OK);
    std::string schema;
    while (sqlite3_step(st) == SQLITE_ROW) {
        // The pointer is valid only until the next step or finalize, so the text is copied into
        // schema straight away.
        const auto* sql = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
        schema += std::string(sql ? sql : "NULL") + ";\n";  // the primary key's own index has no SQL
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    // Amount is stored as text, hence the casts: compared as text, 12.34 would sort after 1000.50
    // and fail its maximum. The limit 1000.5 is written with the field's two decimals. Name's
    // minimum of A is expected to produce no CHECK.
    EXPECT_EQ(schema,
              "CREATE TABLE \"Every\" (\n"
              "  \"Code\" VARCHAR(10),\n  \"Id\" INTEGER,\n"
              "  \"Qty\" SMALLINT NOT NULL DEFAULT 1 CHECK (\"Qty\" >= 0 AND \"Qty\" <= 100),\n"
              "  \"Price\" NUMERIC DEFAULT 9.5,\n"
              "  \"Ratio\" REAL CHECK (\"Ratio\" >= 0.25 AND \"Ratio\" <= 2.5),\n"
              "  \"Ok\" BOOLEAN DEFAULT 1,\n"
              "  \"Born\" DATE DEFAULT '2000-01-01' CHECK (\"Born\" >= '1900-01-01'),\n"
              "  \"At\" TIME CHECK (\"At\" <= '18:00:00'),\n"
              "  \"Stamp\" TIMESTAMP,\n  \"Seq\" INTEGER,\n"
              "  \"Amount\" TEXT CHECK (CAST(\"Amount\" AS REAL) >= 0.00 AND CAST(\"Amount\" AS REAL) <= 1000.50),\n"
              "  \"Raw\" BLOB,\n  \"Note\" TEXT,\n  \"Fmt\" BLOB,\n  \"Bin\" BLOB,\n  \"Ole\" BLOB,\n  \"Pic\" BLOB,\n"
              "  \"Name\" VARCHAR(20) NOT NULL DEFAULT 'nobody',\n  PRIMARY KEY (\"Code\", \"Id\")\n);\n"
              "CREATE INDEX \"Every_ByName\" ON \"Every\" (\"Name\" COLLATE NOCASE);\n"
              "CREATE INDEX \"Every_Latest\" ON \"Every\" (\"Born\" DESC, \"Name\" DESC);\n"
              "CREATE UNIQUE INDEX \"Every_OneQty\" ON \"Every\" (\"Qty\");\n"
              "NULL;\n");
}

TEST(ExportStructure, PostgresSchema) {
    exportcheck::Postgres& pg = exportcheck::Postgres::instance();
    // A machine without PostgreSQL skips the test, but an installed server that does not run is a
    // failure.
    if (!pg.installed()) GTEST_SKIP() << pg.problem();
    ASSERT_TRUE(pg.running()) << pg.problem();
    testsupport::TempDir dir;
    make_every_type(dir.path());
    const fs::path out = dir / "e.sql";
    const PdxResult r = run_pdx({"export", (dir / "Every.DB").string(), "--postgres", "-o", out.string(), "--force"});
    ASSERT_EQ(r.status, 0) << r.err;
    const exportcheck::Psql loaded = pg.run_file(out);
    ASSERT_EQ(loaded.status, 0) << loaded.err;
    // Code and Id come back as not nullable though no check requires them, because a primary key
    // implies it; Seq does so as an identity column. Price has no scale, while Amount keeps its 2.
    const auto columns = pg.query(
        "SELECT column_name, data_type, is_nullable, coalesce(character_maximum_length::text, ''), "
        "coalesce(numeric_scale::text, ''), is_identity FROM information_schema.columns WHERE table_name = 'Every' "
        "ORDER BY ordinal_position");
    EXPECT_EQ(columns.out,
              "Code|character varying|NO|10||NO\n"
              "Id|integer|NO||0|NO\n"
              "Qty|smallint|NO||0|NO\n"
              "Price|numeric|YES|||NO\n"
              "Ratio|double precision|YES|||NO\n"
              "Ok|boolean|YES|||NO\n"
              "Born|date|YES|||NO\n"
              "At|time without time zone|YES|||NO\n"
              "Stamp|timestamp without time zone|YES|||NO\n"
              "Seq|integer|NO||0|YES\n"
              "Amount|numeric|YES||2|NO\n"
              "Raw|bytea|YES|||NO\n"
              "Note|text|YES|||NO\n"
              "Fmt|bytea|YES|||NO\n"
              "Bin|bytea|YES|||NO\n"
              "Ole|bytea|YES|||NO\n"
              "Pic|bytea|YES|||NO\n"
              "Name|character varying|NO|20||NO\n")
        << columns.err;
    // PostgreSQL returns its own normalised definitions, not the exported text. Case-insensitivity
    // shows up here as an index on lower(Name), where SQLite uses COLLATE NOCASE.
    const auto indexes = pg.query("SELECT indexdef FROM pg_indexes WHERE tablename = 'Every' ORDER BY indexname");
    EXPECT_EQ(indexes.out,
              "CREATE INDEX \"Every_ByName\" ON public.\"Every\" USING btree (lower((\"Name\")::text))\n"
              "CREATE INDEX \"Every_Latest\" ON public.\"Every\" USING btree (\"Born\" DESC, \"Name\" DESC)\n"
              "CREATE UNIQUE INDEX \"Every_OneQty\" ON public.\"Every\" USING btree (\"Qty\")\n"
              "CREATE UNIQUE INDEX \"Every_pkey\" ON public.\"Every\" USING btree (\"Code\", \"Id\")\n")
        << indexes.err;
    const auto defaults = pg.query(
        "SELECT column_name, column_default FROM information_schema.columns WHERE table_name = 'Every' AND column_default IS NOT NULL "
        "AND is_identity = 'NO' ORDER BY ordinal_position");
    EXPECT_EQ(defaults.out, "Qty|1\nPrice|9.5\nOk|true\nBorn|'2000-01-01'::date\nName|'nobody'::character varying\n") << defaults.err;
    const auto checks = pg.query(
        "SELECT pg_get_constraintdef(oid) FROM pg_constraint WHERE conrelid = '\"Every\"'::regclass AND contype = 'c' ORDER BY conname");
    EXPECT_EQ(checks.out,
              "CHECK (((\"Amount\" >= 0.00) AND (\"Amount\" <= 1000.50)))\n"
              "CHECK ((\"At\" <= '18:00:00'::time without time zone))\n"
              "CHECK ((\"Born\" >= '1900-01-01'::date))\n"
              "CHECK (((\"Qty\" >= 0) AND (\"Qty\" <= 100)))\n"
              "CHECK (((\"Ratio\" >= (0.25)::double precision) AND (\"Ratio\" <= (2.5)::double precision)))\n")
        << checks.err;
    // Raw was given two bytes and comes back filled with zeros to its width of four. The nextval
    // of 2 shows that the identity sequence was moved past the stored Seq of 1; without that, the
    // next insert would repeat the number.
    const auto row = pg.query("SELECT \"Amount\", \"Born\", \"Stamp\", \"Raw\", \"Note\", nextval(pg_get_serial_sequence('\"Every\"', 'Seq')) FROM \"Every\"");
    EXPECT_EQ(row.out, "12.34|2001-02-03|2001-02-03 04:05:06|\\x0a0b0000|short memo|2\n") << row.err;
}

// Records that break the .VAL's checks (written before the checks were, as Paradox allows)
// go across; each broken check is left out with a warning, the others stay, in both databases.
TEST(ExportStructure, ChecksThatRecordsBreakAreLeftOutAndSaidSo) {
    exportcheck::Postgres& pg = exportcheck::Postgres::instance();
    testsupport::TempDir dir;
    Records records = kEveryRecord;
    // Breaks four checks: Qty 500 is over 100, Ratio 9 is over 2.5, Born is before 1900, and the
    // required Name is blank. Key, Qty and Seq differ from the first record, so the primary key
    // and the unique index still hold.
    records.push_back({"A2", "2", "500", "", "9", "", "1850-06-01", "", "", "2", "", "", "", "", "", "", "", ""});
    make_every_type(dir.path(), records);
    // SQLite goes first so that its half has run before a missing server skips the rest.
    for (const bool postgres : {false, true}) {
        SCOPED_TRACE(postgres ? "PostgreSQL" : "SQLite");
        if (postgres && !pg.running()) GTEST_SKIP() << pg.problem();
        const fs::path out = dir / (postgres ? "e.sql" : "e.sqlite");
        std::vector<std::string> args = {"export", (dir / "Every.DB").string()};
        if (postgres) args.insert(args.end(), {"--postgres", "-o", out.string()});
        else args.insert(args.end(), {"--sqlite", out.string()});
        const PdxResult r = run_pdx(args);
        // Status 3 goes with an export that finished but left something out; the output is still
        // written and is loaded below.
        EXPECT_EQ(r.status, 3) << r.err;
        for (const char* said : {"field 3 \"Qty\": 1 records break the maximum 100 of the validity checks (the first: record 2 of the "
                                 "table holds 500); the field is exported without that maximum",
                                 "field 5 \"Ratio\": 1 records break the maximum 2.5",
                                 "field 7 \"Born\": 1 records break the minimum 1900-01-01 of the validity checks (the first: record 2 "
                                 "of the table holds 1850-06-01)",
                                 "field 18 \"Name\": 1 records break the required flag of the validity checks (the first: record 2 of "
                                 "the table leaves it blank); the field is exported without NOT NULL"})
            EXPECT_NE(r.err.find(said), std::string::npos) << "missing: " << said << "\nin: " << r.err;
        // One line for each broken check and no others, so a warning about a check that holds
        // would fail here.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 4) << r.err;
        if (postgres) {
            // The server instance is shared with the other PostgreSQL test, which loads a table of
            // the same name, so it is reset before this load.
            pg.reset();
            const auto loaded = pg.run_file(out);
            ASSERT_EQ(loaded.status, 0) << loaded.err;
            EXPECT_EQ(pg.query("SELECT count(*) FROM \"Every\"").out, "2\n");
            EXPECT_EQ(pg.query("SELECT pg_get_constraintdef(oid) FROM pg_constraint WHERE conrelid = '\"Every\"'::regclass AND "
                               "contype = 'c' AND conname LIKE '%Qty%'")
                          .out,
                      "CHECK ((\"Qty\" >= 0))\n");
        } else {
            // SQLite keeps the CREATE TABLE text as written inside the database file, so a search
            // of the raw bytes is enough. The bracket right after 0 proves that the maximum is
            // gone while the minimum stayed.
            const std::string schema = slurp(out);
            EXPECT_NE(schema.find("\"Qty\" SMALLINT NOT NULL DEFAULT 1 CHECK (\"Qty\" >= 0)"), std::string::npos);
            EXPECT_NE(schema.find("\"Name\" VARCHAR(20) DEFAULT 'nobody'"), std::string::npos);
        }
    }
}

// Defaults from the .VAL, next to NOT NULL (a real table with a required field that has one).
TEST(ExportStructure, DefaultFromTheValidityChecks) {
    PDX_REQUIRE_CORPUS();
    testsupport::TempDir dir;
    // Without -o the SQL goes to standard output, which is why the text is looked for in r.out.
    const PdxResult r = run_pdx({"export", (paradox_test::corpus_dir() / "paradoxdriver/fields/logical.db").string(), "--postgres"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("\"BOOL\" boolean NOT NULL DEFAULT TRUE"), std::string::npos) << r.out;
}

// Days before the year 1, the zero day, and times with milliseconds.
TEST(ExportStructure, DateAndTimeTexts) {
    struct Case {
        std::int64_t day;
        const char* sqlite;
        const char* postgres;
    };
    // Day 1 is 0001-01-01. SQLite's form counts a year 0, while PostgreSQL has none and calls it 1
    // BC, so the years differ by one. Year 0 is a leap year of 366 days, from day -365 to day 0,
    // which makes -366 the last day of the year before.
    for (const Case& c : std::vector<Case>{{1, "0001-01-01", "0001-01-01"},
                                           {0, "0000-12-31", "0001-12-31 BC"},
                                           {-365, "0000-01-01", "0001-01-01 BC"},
                                           {-366, "-0001-12-31", "0002-12-31 BC"},
                                           {730120, "2000-01-01", "2000-01-01"}}) {
        EXPECT_EQ(exporter::date_text(c.day, exporter::Dialect::Sqlite), c.sqlite) << c.day;
        EXPECT_EQ(exporter::date_text(c.day, exporter::Dialect::Postgres), c.postgres) << c.day;
    }
    // The BC mark belongs after the time, not between date and time.
    EXPECT_EQ(exporter::timestamp_text(0, exporter::Dialect::Postgres), "0001-12-31 00:00:00 BC");
    // The argument is milliseconds since midnight: 10 hours are 36,000,000, and the remaining 123
    // become the fraction.
    EXPECT_EQ(exporter::time_text(36000123), "10:00:00.123");
    // Day 4,000,000 falls in a year past 9999, which no longer fits the four-digit form, so an
    // error is expected in place of a text.
    EXPECT_THROW(exporter::date_text(4000000, exporter::Dialect::Sqlite), exporter::ExportError);
}

}  // namespace
