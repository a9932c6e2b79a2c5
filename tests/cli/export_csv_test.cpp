// pdx export --csv: one RFC 4180 file a table. The corpus read back with Python's csv module
// holds the values of the SQLite export (which the corpus test holds against pxlib); fields are
// written as the header of csv_writer.h says; each file appears whole or not at all.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cmath>
#include <map>

#include "cli/run_pdx.h"
#include "common/temp_dir.h"
#include "export/csv/csv_writer.h"
#include "export_support.h"
#include "paradox/atomic_file.h"
#include "paradox/create_table.h"
#include "paradox/header.h"
#include "paradox/support.h"
#include "paradox/table_files.h"

namespace fs = std::filesystem;

namespace {

// Runs the pdx command on real and made-up tables and checks the CSV text both directly and
// through Python's reader. The corpus test exports a folder once as CSV and once as SQLite, parses
// the CSV with read_with_python, then walks both results in step, with as_csv giving the text a
// field must hold. A CSV reader returns the same empty string for NULL and for empty text, so that
// difference is checked on csv_field and on raw file text instead. kEncoding, keyed by path below
// the corpus, supplies the code page that both exports of a folder must share.
const std::map<std::string, int> kEncoding = {{"paradoxdriver-history/note1251/NOTE1251.DB", 1251}};

// Fills only the member the kind needs and leaves the others at zero or empty, so a Boolean or
// Integer case passes an empty text first, and a Real case also a zero integer.
exporter::Cell cell(paradox::ValueKind kind, std::string text = "", std::int64_t integer = 0, double real = 0) {
    exporter::Cell c;
    c.kind = kind;
    c.text = std::move(text);
    c.integer = integer;
    c.real = real;
    return c;
}

TEST(ExportCsv, FieldsAreWrittenAsDocumented) {
    using paradox::ValueKind;
    // The Bytes case gives its length, 4, because the value starts with a NUL that would otherwise
    // end the string. Its comma and quote come out as 2c and 22, so the field needs no quoting.
    const std::pair<exporter::Cell, std::string> cases[] = {
        {cell(ValueKind::Null), ""},
        {cell(ValueKind::Text, ""), "\"\""},  // the empty text is not NULL
        {cell(ValueKind::Text, "plain"), "plain"},
        {cell(ValueKind::Text, "a,b"), "\"a,b\""},
        {cell(ValueKind::Text, "say \"hi\""), "\"say \"\"hi\"\"\""},
        {cell(ValueKind::Text, "two\r\nlines"), "\"two\r\nlines\""},
        {cell(ValueKind::Text, "lf\nonly"), "\"lf\nonly\""},
        {cell(ValueKind::Text, " spaced "), " spaced "},
        {cell(ValueKind::Text, "Grüße"), "Grüße"},
        {cell(ValueKind::Integer, "", -42), "-42"},
        {cell(ValueKind::Boolean, "", 1), "true"},
        {cell(ValueKind::Boolean, "", 0), "false"},
        {cell(ValueKind::Real, "", 0, 0.1), "0.1"},
        {cell(ValueKind::Real, "", 0, -INFINITY), "-Infinity"},
        {cell(ValueKind::Decimal, "-12.50"), "-12.50"},
        {cell(ValueKind::Date, "-0044-03-15"), "-0044-03-15"},
        {cell(ValueKind::Bytes, std::string("\x00\xff,\"", 4)), "\\x00ff2c22"},
        {cell(ValueKind::Bytes, ""), "\\x"},
    };
    // The expected text doubles as the failure message, which tells the cases apart.
    for (const auto& [c, want] : cases) EXPECT_EQ(exporter::csv_field(c), want) << want;
}

// Takes two hex digits a byte: "c3bc" gives the bytes C3 and BC, and an empty string gives an
// empty one. A digit left over at the end is ignored.
std::string unhex(const std::string& h) {
    std::string out;
    for (std::size_t i = 0; i + 1 < h.size(); i += 2) out += static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16));
    return out;
}

// Every CSV file of `dir` as Python's csv module reads it: file name, then rows of fields.
std::map<std::string, std::vector<std::vector<std::string>>> read_with_python(const fs::path& dir) {
    // Fields are printed in hex so that line ends and spaces inside a value cannot break the line
    // format. The x before each one keeps an empty field visible: the row a, empty prints as "x61
    // x", while a row without fields prints an empty line. Opening with newline='' hands the CR
    // and LF bytes to the csv module unchanged.
    const char* program =
        "import csv, os, sys\n"
        "d = sys.argv[1]\n"
        "csv.field_size_limit(sys.maxsize)\n"
        "for name in sorted(os.listdir(d)):\n"
        "    print('= ' + name)\n"
        "    with open(os.path.join(d, name), newline='', encoding='utf-8') as f:\n"
        "        for row in csv.reader(f):\n"
        "            print(' '.join('x' + v.encode('utf-8').hex() for v in row))\n";
    // The script goes beside the folder, not into it, because the program lists everything in the
    // folder as CSV. The parent folder must therefore exist.
    const fs::path script = dir.parent_path() / "read_csv.py";
    // The unnamed stream closes at the end of this statement, so the script is complete on disk
    // before Python starts.
    std::ofstream(script) << program;
    const exportcheck::Psql r = exportcheck::run_shell("python3 " + shell_quote(script.string()) + " " + shell_quote(dir.string()));
    // An ASSERT cannot be used in a function that returns a value, so a failed run is recorded
    // here and whatever was printed is still parsed.
    EXPECT_EQ(r.status, 0) << r.err;
    std::map<std::string, std::vector<std::vector<std::string>>> files;
    std::vector<std::vector<std::string>>* rows = nullptr;
    std::size_t at = 0;
    while (at < r.out.size()) {
        const std::size_t end = r.out.find('\n', at);
        const std::string line = r.out.substr(at, end - at);
        at = end + 1;
        // A row line is empty or starts with x, so it cannot be taken for a file name line. The
        // pointer stays valid as more files are added, since a std::map does not move its
        // elements.
        if (line.rfind("= ", 0) == 0) {
            rows = &files[line.substr(2)];
            continue;
        }
        // The row is added before its fields are read, so an empty line still counts as a row,
        // with no fields.
        auto& row = rows->emplace_back();
        std::size_t p = 0;
        while (p < line.size()) {
            // The last field has no space after it and ends at the end of the line. For "x61 x",
            // the first pass takes "61" from positions 0 to 3, and the second starts at 4 and
            // takes an empty string.
            const std::size_t q = std::min(line.find(' ', p), line.size());
            row.push_back(unhex(line.substr(p + 1, q - p - 1)));
            p = q + 1;
        }
    }
    return files;
}

// The SQLite export's value as the CSV file writes it.
std::string as_csv(sqlite3_stmt* st, int i, const paradox::Field& f) {
    // The choice follows the type SQLite stored, not the Paradox type. Only a logical needs the
    // field, because SQLite holds it as an integer while the CSV has a word. Floating-point values
    // are compared as numbers by the caller and do not come here.
    switch (sqlite3_column_type(st, i)) {
        case SQLITE_NULL: return "";
        case SQLITE_INTEGER:
            if (f.type == paradox::kLogical) return sqlite3_column_int64(st, i) ? "true" : "false";
            return std::to_string(sqlite3_column_int64(st, i));
        case SQLITE_BLOB: {
            const auto* p = static_cast<const char*>(sqlite3_column_blob(st, i));
            // The pointer is null for a blob of no bytes, which gives just the \x prefix. The
            // length comes from SQLite, so NUL bytes inside a value are kept.
            return "\\x" + exportcheck::hex(std::string(p ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(st, i))));
        }
        default: {
            const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st, i));
            return std::string(p ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(st, i)));
        }
    }
}

TEST(ExportCsv, TheCorpusReadBackWithPythonHoldsTheValuesOfTheSqliteExport) {
    PDX_REQUIRE_CORPUS();
    if (exportcheck::run_shell("python3 -c 'import csv'").status != 0) GTEST_SKIP() << "python3 is not installed";
    testsupport::TempDir dir;
    std::map<fs::path, std::vector<fs::path>> folders;
    // Tables are grouped by folder because the command is given a whole folder and writes one CSV
    // file for each table, but a single SQLite database.
    for (const fs::path& table : paradox_test::corpus_tables()) folders[table.parent_path()].push_back(table);
    int tables = 0, values = 0;
    for (const auto& [folder, members] : folders) {
        const std::string rel = paradox_test::corpus_relative(folder);
        std::vector<std::string> base = {"export", folder.string()};
        // The code page is set for the whole command, so it applies to all tables in the folder of
        // the listed one.
        for (const auto& [table, codepage] : kEncoding)
            if (fs::path(table).parent_path() == rel) base.insert(base.end(), {"--encoding", std::to_string(codepage)});
        const fs::path csv = dir / std::to_string(tables) / "csv", lite = dir / (std::to_string(tables) + ".sqlite");
        auto args = base;
        args.insert(args.end(), {"--csv", csv.string()});
        const PdxResult r = run_pdx(args);
        args = base;
        args.insert(args.end(), {"--sqlite", lite.string()});
        const PdxResult l = run_pdx(args);
        // The statuses must agree but need not be 0: a folder with a table that cannot be exported
        // fails both ways, and the tables that did come out are still compared.
        ASSERT_EQ(r.status, l.status) << rel << ": " << r.err;
        if (!fs::exists(csv)) continue;
        const auto files = read_with_python(csv);
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open_v2(lite.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
        for (const fs::path& table : members) {
            const std::string stem = table.stem().string();
            const auto file = files.find(stem + ".csv");
            sqlite3_stmt* st = nullptr;
            // Preparing the query fails when the database has no such table, so this also tests
            // whether the table was exported. The next check wants the CSV file present or absent
            // to match.
            const bool in_sqlite =
                sqlite3_prepare_v2(db, ("SELECT * FROM \"" + stem + "\"").c_str(), -1, &st, nullptr) == SQLITE_OK;
            ASSERT_EQ(file != files.end(), in_sqlite) << rel << "/" << stem;
            if (!in_sqlite) continue;
            ++tables;
            const paradox::TableHeader header = paradox::open_table(table).header;
            const auto& rows = file->second;
            ASSERT_FALSE(rows.empty()) << stem << ": no header line";
            ASSERT_EQ(rows[0].size(), header.fields.size()) << stem;
            for (int i = 0; i < sqlite3_column_count(st); ++i) EXPECT_EQ(rows[0][static_cast<std::size_t>(i)], sqlite3_column_name(st, i));
            // Row 0 is the header, so SQLite's first record pairs with CSV row 1. After n records
            // r_at is n + 1, which must equal the number of CSV rows.
            std::size_t r_at = 1;
            for (; sqlite3_step(st) == SQLITE_ROW; ++r_at) {
                ASSERT_LT(r_at, rows.size()) << stem << ": fewer CSV rows than SQLite rows";
                // A one-column record holding NULL is an empty line, which the module reads as no field.
                const std::vector<std::string> blank_line(1);
                const auto& row = rows[r_at].empty() && header.fields.size() == 1 ? blank_line : rows[r_at];
                ASSERT_EQ(row.size(), header.fields.size()) << stem << " row " << r_at;
                for (int i = 0; i < sqlite3_column_count(st); ++i) {
                    const std::string& got = row[static_cast<std::size_t>(i)];
                    const std::string where = rel + "/" + stem + " row " + std::to_string(r_at) + " field " + std::to_string(i + 1);
                    // Numbers are compared by value because the two sides may spell them
                    // differently. The comparison has no tolerance, so the CSV text must carry
                    // enough digits to give back the same double. NaN is never equal to itself and
                    // needs its own test.
                    if (sqlite3_column_type(st, i) == SQLITE_FLOAT) {
                        const double want = sqlite3_column_double(st, i), have = std::strtod(got.c_str(), nullptr);
                        EXPECT_TRUE(want == have || (std::isnan(want) && std::isnan(have))) << where << ": " << got << " against " << want;
                    } else {
                        EXPECT_EQ(got, as_csv(st, i, header.fields[static_cast<std::size_t>(i)])) << where;
                    }
                    ++values;
                }
            }
            EXPECT_EQ(r_at, rows.size()) << stem << ": more CSV rows than SQLite rows";
            sqlite3_finalize(st);
        }
        sqlite3_close(db);
    }
    // Tables absent from both exports are passed over above, so this floor keeps the test from
    // succeeding with little or nothing compared.
    EXPECT_GT(tables, 80);
    std::printf("compared %d values of %d tables\n", values, tables);
}

// The files are whole: lines end in CR LF, a table that fails half way leaves no file and no
// temporary file, an existing file stays unless --force, and --force replaces only the files of
// the tables exported.
TEST(ExportCsv, EachFileIsWholeOrNotThere) {
    PDX_REQUIRE_CORPUS();
    testsupport::TempDir dir;
    const fs::path out = dir / "out";
    const std::string encrypt = (paradox_test::corpus_dir() / "paradoxdriver" / "encrypt").string();
    // The folder holds a table that is refused, so the command must fail and name the blob file,
    // yet files for other tables must remain.
    PdxResult r = run_pdx({"export", encrypt, "--csv", out.string()});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("encryptedmemo.mb"), std::string::npos) << r.err;
    std::vector<std::string> made;
    for (const auto& e : fs::directory_iterator(out)) made.push_back(e.path().filename().string());
    std::sort(made.begin(), made.end());
    for (const std::string& name : made) {
        EXPECT_FALSE(paradox::is_temp_file_name(name)) << name;
        EXPECT_NE(name, "encryptedmemo.csv");
    }
    // With an empty list the loop above and the last check of this test would pass without testing
    // anything.
    ASSERT_FALSE(made.empty());

    const fs::path orders = out / "orders.csv";
    // A known text takes the place of an export, so the refusal below can be shown to leave it
    // untouched and --force to replace it.
    std::ofstream(orders) << "mine\n";
    std::ofstream(out / "notes.txt") << "keep\n";
    const std::string demos = (paradox_test::corpus_dir() / "sample-demos").string();
    r = run_pdx({"export", demos, "--table", "orders", "--csv", out.string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(orders.string() + ": exists already"), std::string::npos) << r.err;
    EXPECT_EQ(slurp(orders), "mine\n");
    r = run_pdx({"export", demos, "--table", "orders", "--csv", out.string(), "--force"});
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string text = slurp(orders);
    EXPECT_EQ(text.rfind("OrderNo,CustNo,SaleDate,", 0), 0u);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 206);  // the header and 205 records
    // Equal counts show that no line ends in LF alone, given that these records hold no line ends
    // of their own.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), std::count(text.begin(), text.end(), '\r'));
    EXPECT_EQ(slurp(out / "notes.txt"), "keep\n");
    // The files left by the first export belong to tables outside the second command, so --force
    // must not remove them.
    for (const std::string& name : made) EXPECT_TRUE(fs::exists(out / name)) << name;
}

// Values that hold the separators, quotes and line ends come back whole, and so do names.
TEST(ExportCsv, ValuesWithQuotesCommasAndLineEndsComeBackWhole) {
    if (exportcheck::run_shell("python3 -c 'import csv'").status != 0) GTEST_SKIP() << "python3 is not installed";
    const std::vector<std::string> values = {
        "a,b", "say \"hi\"", "\"", "\"\"", "two\r\nlines", "lf\nonly", "cr\ronly", " spaced ", ",", "tab\tx", "\\N",
    };
    testsupport::TempDir dir;
    fs::create_directories(dir / "src");
    paradox::NewTable t;
    // The second column's name holds a comma and quotes, which puts the header line through the
    // same quoting as the values.
    t.fields = {{"N", paradox::kShort, 2, false}, {"Value, \"quoted\"", paradox::kAlpha, 40, false}};
    for (std::size_t i = 0; i < values.size(); ++i) t.records.push_back({std::to_string(i + 1), values[i]});
    // The last record, number 12 after the 11 values, has no value in its second column.
    t.records.push_back({std::to_string(values.size() + 1), std::nullopt});
    paradox::create_table(dir / "src", "Odd", t);
    const PdxResult r = run_pdx({"export", (dir / "src").string(), "--csv", (dir / "out").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto files = read_with_python(dir / "out");
    ASSERT_EQ(files.count("Odd.csv"), 1u);
    const auto& rows = files.at("Odd.csv");
    // The 11 values, the blank record and the header line make 13 rows.
    ASSERT_EQ(rows.size(), values.size() + 2);
    EXPECT_EQ(rows[0], (std::vector<std::string>{"N", "Value, \"quoted\""}));
    for (std::size_t i = 0; i < values.size(); ++i) EXPECT_EQ(rows[i + 1], (std::vector<std::string>{std::to_string(i + 1), values[i]}));
    EXPECT_EQ(rows.back(), (std::vector<std::string>{std::to_string(values.size() + 1), ""}));
    // The blank is an empty field without quotes.
    const std::string text = slurp(dir / "out" / "Odd.csv");
    // Python would read a quoted empty field the same way, so the raw text is checked. The 7
    // characters are the previous line's CR LF, "12," and the final CR LF.
    EXPECT_EQ(text.substr(text.size() - 7), "\r\n12,\r\n");
}

}  // namespace
