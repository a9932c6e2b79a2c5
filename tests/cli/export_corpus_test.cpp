// pdx export over every real table: SQLite holds what pxlib reads, value by value and type by
// type, and a real PostgreSQL server loads the SQL text with the same row counts.
extern "C" {
#include <paradox.h>
}
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <utility>

#include "cli/run_pdx.h"
#include "common/temp_dir.h"
#include "export_support.h"
#include "paradox/support.h"
#include "paradox/field_value.h"
#include "paradox/record.h"
#include "paradox/record_reader.h"
#include "paradox/table_files.h"
#include "platform/bde/paradox_mapping.h"
#include "platform/rtl/codepage.h"

namespace fs = std::filesystem;

namespace {

// Tables that need a word of explanation, by path below the corpus.
// NOTE1251: its header names code page 936 but its text is Windows-1251 (the table is named
// for it); exported with --encoding 1251.
const std::map<std::string, int> kEncoding = {{"paradoxdriver-history/note1251/NOTE1251.DB", 1251}};
// encryptedmemo: its .MB is scrambled as the table is, in a way this reader does not know (and
// pxlib crashes on it): the export is refused, naming the blob.
const char* kRefused = "paradoxdriver/encrypt/encryptedmemo.db";

// pxlib's calendar counts years before 1 as -1, -2, ... (no year 0); ours are astronomical
// (0 is 1 BC, -1 is 2 BC), as ISO 8601 writes them.
std::string civil(long day) {
    int y = 0, m = 0, d = 0;
    PX_SdnToGregorian(day + 1721425, &y, &m, &d);
    if (y < 0) ++y;
    char b[32];
    if (y < 0) std::snprintf(b, sizeof b, "-%04d-%02d-%02d", -y, m, d);
    else std::snprintf(b, sizeof b, "%04d-%02d-%02d", y, m, d);
    return b;
}

std::string clock_text(long ms) {
    char b[32];
    std::snprintf(b, sizeof b, "%02ld:%02ld:%02ld", ms / 3600000, ms / 60000 % 60, ms / 1000 % 60);
    std::string s = b;
    if (ms % 1000) {
        std::snprintf(b, sizeof b, ".%03ld", ms % 1000);
        s += b;
    }
    return s;
}

// pxlib writes a BCD digit nibble above 9 as the character after '9' and goes on; we end the
// digits there. Compares pxlib's text up to that point, the rest of ours being zeros.
bool same_bcd(const std::string& px, const std::string& ours) {
    std::string p = px;
    const auto bad = p.find_first_not_of("0123456789.-");
    if (bad != std::string::npos) p.resize(bad);
    if (!p.empty() && p.back() == '.') p.pop_back();
    if (p == "-") p.clear();  // not one digit pxlib could read
    if (ours.compare(0, p.size(), p) != 0) return false;
    return ours.find_first_not_of("0.", p.size()) == std::string::npos;
}

struct Compared {
    int rows = 0;
    int values_in_blob_file = 0;
    int blanks_pxlib_reads_as_values = 0;
    std::map<int, int> values_by_type;
};

// Compares every row of `table` in `db` with pxlib's reading of `file`.
void compare_with_pxlib(const fs::path& file, sqlite3* db, const std::string& table, int codepage, Compared& out) {
    std::vector<std::string> messages;
    pxdoc_t* doc = PX_new();
    ASSERT_EQ(PX_open_file(doc, file.c_str()), 0) << file;
    // pxlib of Debian 12 cannot open a blob file (PX_set_blob_file overruns its stack): it reads
    // the values held in the record's leader, and an empty value for those in the .MB. Those
    // are checked against the leader, which holds a copy of their first bytes.
    const paradox::OpenedTable opened = paradox::open_table(file);
    paradox::RecordReader records(file, opened.header);
    std::span<const std::uint8_t> record;
    const int nf = PX_get_num_fields(doc), nr = PX_get_num_records(doc);
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, ("SELECT * FROM \"" + table + "\"").c_str(), -1, &st, nullptr), SQLITE_OK) << table;
    int r = 0;
    for (; sqlite3_step(st) == SQLITE_ROW; ++r) {
        ASSERT_LT(r, nr) << file << ": more rows than pxlib reads";
        pxval_t** vals = PX_retrieve_record(doc, r);
        ASSERT_NE(vals, nullptr) << file << " record " << r;
        ASSERT_TRUE(records.next(record));
        for (int i = 0; i < nf; ++i) {
            pxval_t* v = vals[i];
            const int type = sqlite3_column_type(st, i);
            const std::string where = file.string() + " record " + std::to_string(r + 1) + " field " + std::to_string(i + 1);
            const auto text = [&] {
                const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st, i));
                return std::string(p ? p : "", static_cast<size_t>(sqlite3_column_bytes(st, i)));
            };
            const auto blob = [&] {
                const auto* p = static_cast<const char*>(sqlite3_column_blob(st, i));
                return std::string(p ? p : "", static_cast<size_t>(sqlite3_column_bytes(st, i)));
            };
            const std::string px_str = !v->isnull && v->value.str.val ? std::string(v->value.str.val, static_cast<size_t>(v->value.str.len)) : "";
            ++out.values_by_type[v->type];
            if (v->isnull) {
                // pxlib reads an all-zero Bytes value as blank; so do we.
                EXPECT_EQ(type, SQLITE_NULL) << where << ": pxlib reads NULL, we wrote " << text();
                continue;
            }
            // pxlib decodes the all-zero bytes of a blank Long, Date, Time or Timestamp as a
            // value (-2147483648, a date of the year 0, ...); blank fields are NULL.
            if (type == SQLITE_NULL) {
                const std::size_t at = paradox::field_offset_in_record(opened.header, i);
                const auto bytes = record.subspan(at, static_cast<std::size_t>(opened.header.fields[static_cast<std::size_t>(i)].record_bytes));
                if (std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; })) {
                    ++out.blanks_pxlib_reads_as_values;
                    continue;
                }
            }
            const bool blob_type = v->type == pxfMemoBLOb || v->type == pxfFmtMemoBLOb || v->type == pxfBLOb ||
                                   v->type == pxfOLE || v->type == pxfGraphic;
            if (blob_type && px_str.empty() && type != SQLITE_NULL) {
                const paradox::BlobReference ref = paradox::blob_reference(opened.header, i, record);
                const std::string leader(reinterpret_cast<const char*>(ref.leader.data()), ref.leader.size());
                ++out.values_in_blob_file;
                if (v->type == pxfMemoBLOb) {
                    EXPECT_EQ(text().rfind(rtl::to_utf8(leader.substr(0, leader.find('\0')), codepage), 0), 0u) << where;
                } else if (v->type == pxfGraphic) {
                    // A graphic in the .MB carries 8 bytes before the image; the leader holds the image's start.
                    EXPECT_EQ(blob().size() + 8, ref.length) << where;
                    EXPECT_EQ(blob().substr(0, leader.size()), leader) << where;
                } else {
                    EXPECT_EQ(blob().size(), ref.length) << where;
                    EXPECT_EQ(blob().substr(0, leader.size()), leader) << where;
                }
                continue;
            }
            switch (v->type) {
                case pxfAlpha: case pxfMemoBLOb: {
                    std::string s = px_str.substr(0, px_str.find('\0'));
                    EXPECT_EQ(text(), rtl::to_utf8(s, codepage)) << where;
                    break;
                }
                case pxfShort: case pxfLong: case pxfAutoInc: case pxfLogical:
                    EXPECT_EQ(sqlite3_column_int64(st, i), v->value.lval) << where;
                    break;
                case pxfNumber: case pxfCurrency:
                    EXPECT_EQ(sqlite3_column_double(st, i), v->value.dval) << where;
                    break;
                case pxfDate: EXPECT_EQ(text(), civil(v->value.lval)) << where; break;
                case pxfTime: EXPECT_EQ(text(), clock_text(v->value.lval)) << where; break;
                case pxfTimestamp: {
                    const double ms = v->value.dval;
                    const long day = static_cast<long>(std::floor(ms / 86400000));
                    const long rest = static_cast<long>(std::llround(ms - day * 86400000.0));
                    EXPECT_EQ(text(), civil(day) + " " + clock_text(rest)) << where;
                    break;
                }
                case pxfBCD: EXPECT_TRUE(same_bcd(px_str, text())) << where << ": pxlib " << px_str << ", ours " << text(); break;
                // A formatted memo is its stored bytes, NULs and all.
                case pxfBytes: case pxfBLOb: case pxfOLE: case pxfGraphic: case pxfFmtMemoBLOb:
                    EXPECT_EQ(type, SQLITE_BLOB) << where;
                    EXPECT_EQ(blob(), px_str) << where;
                    break;
                default: ADD_FAILURE() << where << ": pxlib type " << v->type;
            }
        }
        for (int i = 0; i < nf; ++i) {
            if (vals[i]->type != pxfShort && vals[i]->type != pxfLong && vals[i]->type != pxfAutoInc && vals[i]->type != pxfLogical &&
                vals[i]->type != pxfNumber && vals[i]->type != pxfCurrency && vals[i]->type != pxfDate && vals[i]->type != pxfTime &&
                vals[i]->type != pxfTimestamp && !vals[i]->isnull && vals[i]->value.str.val)
                doc->free(doc, vals[i]->value.str.val);
            doc->free(doc, vals[i]);
        }
        doc->free(doc, vals);
    }
    sqlite3_finalize(st);
    EXPECT_EQ(r, nr) << file << ": rows against pxlib's record count";
    out.rows += r;
    PX_delete(doc);
}

// The corpus tables that hold records, as pxlib counts them.
std::vector<std::pair<fs::path, int>> tables_with_records() {
    PX_boot();
    std::vector<std::pair<fs::path, int>> out;
    for (const fs::path& p : paradox_test::corpus_tables()) {
        pxdoc_t* doc = PX_new();
        if (PX_open_file(doc, p.c_str()) == 0 && PX_get_num_records(doc) > 0) out.emplace_back(p, PX_get_num_records(doc));
        PX_delete(doc);
    }
    return out;
}

std::vector<std::string> export_args(const fs::path& table) {
    std::vector<std::string> a = {"export", table.string()};
    auto it = kEncoding.find(paradox_test::corpus_relative(table));
    if (it != kEncoding.end()) a.insert(a.end(), {"--encoding", std::to_string(it->second)});
    return a;
}

int codepage_of(const fs::path& table, int forced) {
    const paradox::OpenedTable t = paradox::open_table(table);
    return bde::table_codepage(t.header, forced);
}

TEST(ExportCorpus, SqliteHoldsWhatPxlibReadsTypeByType) {
    PDX_REQUIRE_CORPUS();
    testsupport::TempDir dir;
    Compared compared;
    int tables = 0;
    for (const auto& [table, records] : tables_with_records()) {
        const std::string rel = paradox_test::corpus_relative(table);
        const fs::path out = dir / (std::to_string(tables++) + ".sqlite");
        auto args = export_args(table);
        args.insert(args.end(), {"--sqlite", out.string()});
        const PdxResult r = run_pdx(args);
        if (rel == kRefused) {
            EXPECT_EQ(r.status, 1) << rel;
            EXPECT_NE(r.err.find("encryptedmemo.mb: the blob at offset"), std::string::npos) << r.err;
            EXPECT_FALSE(fs::exists(out));
            continue;
        }
        ASSERT_EQ(r.status, 0) << rel << ": " << r.err;
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open_v2(out.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
        auto it = kEncoding.find(rel);
        compare_with_pxlib(table, db, table.stem().string(), codepage_of(table, it == kEncoding.end() ? 0 : it->second), compared);
        sqlite3_close(db);
    }
    // Every field type of the corpus was met.
    for (int type : {pxfAlpha, pxfDate, pxfShort, pxfLong, pxfCurrency, pxfNumber, pxfLogical, pxfMemoBLOb, pxfBLOb,
                     pxfFmtMemoBLOb, pxfOLE, pxfGraphic, pxfTime, pxfTimestamp, pxfAutoInc, pxfBCD, pxfBytes})
        EXPECT_GT(compared.values_by_type[type], 0) << "no value of pxlib type " << type;
    EXPECT_GT(compared.values_in_blob_file, 0);
    std::printf("compared %d rows of %d tables, %d values from .MB files\n", compared.rows, tables, compared.values_in_blob_file);
}

// Per column: the number of values and a sum over them (the values themselves for numbers, the
// length in characters of text, in bytes of binary values), as the database computes it.
// Dates and times are counted only (the two databases write years before 1 differently).
std::vector<std::string> column_sums(const paradox::TableHeader& h, const std::vector<std::string>& names, bool pg) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < names.size(); ++i) {
        std::string q = "\"";
        for (char c : names[i]) q += c == '"' ? std::string("\"\"") : std::string(1, c);
        q += "\"";
        out.push_back("count(" + q + ")");
        switch (h.fields[i].type) {
            case paradox::kShort: case paradox::kLong: case paradox::kAutoIncrement:
                out.push_back(pg ? "sum(" + q + "::bigint)" : "sum(" + q + ")");
                break;
            case paradox::kLogical: out.push_back(pg ? "sum(" + q + "::int)" : "sum(" + q + ")"); break;
            case paradox::kNumber: case paradox::kMoney: case paradox::kBcd:
                out.push_back(pg ? "sum(" + q + "::float8)" : "sum(CAST(" + q + " AS REAL))");
                break;
            case paradox::kAlpha: case paradox::kMemo: out.push_back("sum(length(" + q + "))"); break;
            case paradox::kBytes: case paradox::kBinary: case paradox::kOle: case paradox::kGraphic: case paradox::kFormattedMemo:
                out.push_back(pg ? "sum(octet_length(" + q + "))" : "sum(length(" + q + "))");
                break;
            default: break;
        }
    }
    return out;
}

std::string join(const std::vector<std::string>& parts, const char* sep) {
    std::string s;
    for (std::size_t i = 0; i < parts.size(); ++i) s += (i ? sep : "") + parts[i];
    return s;
}

bool same_sum(const std::string& a, const std::string& b) {
    if (a == b) return true;
    char* end = nullptr;
    const double x = std::strtod(a.c_str(), &end), y = std::strtod(b.c_str(), nullptr);
    return !a.empty() && !b.empty() && std::fabs(x - y) <= 1e-9 * std::max(1.0, std::fabs(x));
}

// Every table loaded by a real server; each column holds as many values as the SQLite export
// (compared with pxlib above) and the same sums.
TEST(ExportCorpus, PostgresLoadsEveryTable) {
    PDX_REQUIRE_CORPUS();
    exportcheck::Postgres& pg = exportcheck::Postgres::instance();
    if (!pg.installed()) GTEST_SKIP() << pg.problem();
    ASSERT_TRUE(pg.running()) << pg.problem();
    testsupport::TempDir dir;
    for (const auto& [table, records] : tables_with_records()) {
        const std::string rel = paradox_test::corpus_relative(table);
        if (rel == kRefused) continue;
        const fs::path sql = dir / "t.sql", lite = dir / "t.sqlite";
        auto args = export_args(table);
        args.insert(args.end(), {"--postgres", "-o", sql.string(), "--force"});
        const PdxResult r = run_pdx(args);
        ASSERT_EQ(r.status, 0) << rel << ": " << r.err;
        const exportcheck::Psql loaded = pg.run_file(sql);
        ASSERT_EQ(loaded.status, 0) << rel << ": " << loaded.err;
        const std::string name = table.stem().string();
        const exportcheck::Psql count = pg.query("SELECT count(*) FROM \"" + name + "\"");
        EXPECT_EQ(count.out, std::to_string(records) + "\n") << rel << ": " << count.err;

        auto lite_args = export_args(table);
        lite_args.insert(lite_args.end(), {"--sqlite", lite.string(), "--force"});
        ASSERT_EQ(run_pdx(lite_args).status, 0) << rel;
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open_v2(lite.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
        sqlite3_stmt* st = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(db, ("SELECT * FROM \"" + name + "\" LIMIT 0").c_str(), -1, &st, nullptr), SQLITE_OK);
        std::vector<std::string> names;
        for (int i = 0; i < sqlite3_column_count(st); ++i) names.push_back(sqlite3_column_name(st, i));
        sqlite3_finalize(st);
        const paradox::TableHeader header = paradox::open_table(table).header;
        const auto lite_sums = column_sums(header, names, false);
        ASSERT_EQ(sqlite3_prepare_v2(db, ("SELECT " + join(lite_sums, ", ") + " FROM \"" + name + "\"").c_str(), -1, &st, nullptr),
                  SQLITE_OK);
        ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
        std::vector<std::string> expected;
        for (int i = 0; i < sqlite3_column_count(st); ++i) {
            const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(st, i));
            expected.push_back(t ? t : "");
        }
        sqlite3_finalize(st);
        sqlite3_close(db);
        const auto pg_sums = column_sums(header, names, true);
        const exportcheck::Psql got = pg.query("SELECT " + join(pg_sums, ", ") + " FROM \"" + name + "\"");
        std::vector<std::string> values;
        std::string cell;
        for (char c : got.out.substr(0, got.out.find('\n'))) {
            if (c == '|') values.push_back(std::exchange(cell, ""));
            else cell += c;
        }
        values.push_back(cell);
        ASSERT_EQ(values.size(), expected.size()) << rel << ": " << got.err;
        for (std::size_t i = 0; i < values.size(); ++i)
            EXPECT_TRUE(same_sum(values[i], expected[i])) << rel << ": " << pg_sums[i] << " is " << values[i] << " in PostgreSQL, "
                                                          << expected[i] << " in SQLite";
    }
}

}  // namespace
