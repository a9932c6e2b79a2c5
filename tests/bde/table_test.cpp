/*
 * Checks the Paradox table class against real corpus files, from its field and index definitions
 * and current values to its error texts and the create statements generated from it. A test names
 * a database and a table and then sets Active, which opens the files; the database is either an
 * alias or the path of a folder. Tests that change or rename files work on copies in a temporary
 * folder, so the corpus stays as it is.
 */
#include "platform/bde/table.h"

#include <gtest/gtest.h>

#include "common/errors.h"
#include "common/temp_dir.h"
#include "generator/create_statements.h"
#include "generator/ttable_definition.h"
#include "platform/rtl/exception.h"

namespace {

using testsupport::ScopedEnv;
using testsupport::TempDir;

// An alias file in a temporary folder with one alias CORPUS over a chosen corpus folder.
struct CorpusAlias {
    explicit CorpusAlias(const std::string& sub)
        : env("PDXSCRIBE_ALIASES", (dir / "aliases.ini").string()) {
        dir.write("aliases.ini", "[CORPUS]\nPATH=" + (testsupport::corpus() / sub).string() + "\n[TMP]\nPATH=" +
                                     (dir / "tmp").string() + "\n");
        std::filesystem::create_directories(dir / "tmp");
    }
    // `dir` must stay declared before `env`: members are initialised in that order, and the path
    // given to `env` is built from `dir`.
    TempDir dir;
    ScopedEnv env;
};

// Active comes last because setting it opens the table, which needs both names by then.
std::unique_ptr<TTable> open(const AnsiString& db, const AnsiString& name) {
    auto t = std::make_unique<TTable>();
    t->DatabaseName = db;
    t->TableName = name;
    t->Active = true;
    return t;
}

using testsupport::error_of;

TEST(Table, FieldDefinitionsAsTheClassicEngineReportedThem) {
    SKIP_WITHOUT_CORPUS();
    CorpusAlias alias("paradoxdriver/fields");
    struct {
        const char* table;
        std::vector<TFieldDef> expected;
    } cases[] = {
        {"bcd", {{"A", ftBCD, 2, 32, false}, {"B", ftBCD, 0, 32, false}, {"C", ftBCD, 32, 32, false}}},
        {"memo", {{"Id", ftAutoInc, 0, 0, false}, {"Memo", ftMemo, 240, 0, false}}},
        {"graphic", {{"Id", ftAutoInc, 0, 0, false}, {"Graphic", ftGraphic, 0, 0, false}, {"Text", ftString, 3, 0, false}}},
        {"bytes", {{"Bytes", ftBytes, 255, 0, false}}},
        {"date5", {{"Date", ftDate, 0, 0, false}, {"Time", ftTime, 0, 0, false}}},
        {"timestamp", {{"Timestamp", ftDateTime, 0, 0, false}}},
        // Required, but with a default value: not reported as required.
        {"logical", {{"Logical", ftBoolean, 0, 0, false}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.table);
        auto t = open("CORPUS", c.table);
        auto got = t->FieldDefs->Items();
        // An assertion that stops the test, since the loop below indexes both lists with one
        // counter.
        ASSERT_EQ(got.size(), c.expected.size());
        for (size_t i = 0; i < got.size(); ++i) {
            // Field names are not compared; those in the cases only help the reader. The counter
            // is printed to tell which field differs.
            EXPECT_EQ(got[i].DataType, c.expected[i].DataType) << i;
            EXPECT_EQ(got[i].Size, c.expected[i].Size) << i;
            EXPECT_EQ(got[i].Precision, c.expected[i].Precision) << i;
            EXPECT_EQ(got[i].Required, c.expected[i].Required) << i;
        }
    }
}

TEST(Table, IndexDefinitionsAndRequiredFlags) {
    SKIP_WITHOUT_CORPUS();
    CorpusAlias alias("");
    using O = TIndexOptions;
    struct {
        const char* table;
        std::vector<TIndexDef> indexes;
    } cases[] = {
        {"paradoxdriver/db/CUSTOMER.DB", {{"", "CustNo", O() << ixPrimary << ixUnique}, {"City", "City", O()}}},
        {"paradoxdriver/joins/fk4.db", {{"", "A", O() << ixPrimary << ixUnique}, {"reference", "FK1;FK", O()}}},
        {"paradoxdriver/joins/indexed.db", {{"Descending", "Indexed", O() << ixDescending << ixCaseInsensitive}}},
        {"paradoxdriver/db/SERVER.DB", {{"", "Id;Name", O() << ixPrimary << ixUnique}}},
        {"sample-demos/items.db", {{"", "OrderNo;ItemNo", O() << ixPrimary << ixUnique}, {"PartNo", "PartNo", O()},
                                   {"ByOrderNo", "OrderNo", O() << ixCaseInsensitive}}},
        {"paradoxdriver/areas/STATES.DB", {{"", "State", O() << ixPrimary << ixUnique}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.table);
        const std::filesystem::path p = testsupport::corpus() / c.table;
        // The database is given as the folder's path here, not as an alias.
        auto t = open(p.parent_path().string(), p.filename().string());
        auto got = t->IndexDefs->Items();
        ASSERT_EQ(got.size(), c.indexes.size());
        for (size_t j = 0; j < got.size(); ++j) {
            // Indexes are matched by position, and a primary index is expected under an empty
            // name.
            EXPECT_EQ(got[j].Name, c.indexes[j].Name) << j;
            // The key names differ from table to table; compare the field count and options.
            EXPECT_EQ(std::count(got[j].Fields.begin(), got[j].Fields.end(), ';'),
                      std::count(c.indexes[j].Fields.begin(), c.indexes[j].Fields.end(), ';'))
                << got[j].Fields;
            EXPECT_EQ(got[j].Options.Bits(), c.indexes[j].Options.Bits()) << j;
        }
    }
    // The next test copies this same table under other names and expects the same two required
    // fields.
    auto c = open((testsupport::corpus() / "paradoxdriver/joins").string(), "C.DB");
    std::vector<bool> required;
    for (const auto& f : c->FieldDefs->Items()) required.push_back(f.Required);
    EXPECT_EQ(std::count(required.begin(), required.end(), true), 2);
}

TEST(Table, MixedCaseCompanionsAndBothSpellingsOfTheName) {
    SKIP_WITHOUT_CORPUS();
    CorpusAlias alias("");
    // The copies mix upper and lower case on purpose. Where the file system tells case apart, a
    // lookup by one exact spelling would miss x.px or x.X02.
    const auto tmp = alias.dir / "tmp";
    testsupport::copy_corpus("paradoxdriver/joins/C.DB", tmp / "X.DB");
    testsupport::copy_corpus("paradoxdriver/joins/C.PX", tmp / "x.px");
    testsupport::copy_corpus("paradoxdriver/joins/C.VAL", tmp / "X.VAL");
    testsupport::copy_corpus("paradoxdriver/joins/C.X02", tmp / "x.X02");
    for (const char* name : {"X", "x.db", "X.DB"}) {
        SCOPED_TRACE(name);
        auto t = open("TMP", name);
        // One index comes from x.px and one from x.X02, so a missed companion shows as a lower
        // count; the required flags depend on X.VAL in the same way.
        EXPECT_EQ(t->IndexDefs->Count(), 2);
        int required = 0;
        for (const auto& f : t->FieldDefs->Items()) required += f.Required;
        EXPECT_EQ(required, 2);
    }
}

TEST(Table, CurrentRecordValuesAndFieldLookup) {
    SKIP_WITHOUT_CORPUS();
    auto enc = open((testsupport::corpus() / "paradoxdriver/encrypt").string(), "encrypted.db");
    // Only that some text comes out is checked, not which text.
    EXPECT_FALSE(enc->FieldByName("Text")->AsString().empty());
    auto orders = open((testsupport::corpus() / "paradoxdriver/db").string(), "ORDERS");
    EXPECT_EQ(orders->FieldByName("order no")->AsString(), "1001");  // field names ignore case
    EXPECT_EQ(orders->GetFieldText("Sale Date"), "04/03/1988");
    EXPECT_NE(error_of([&] { orders->FieldByName("NoSuchField"); }).find("NoSuchField"), std::string::npos);
    orders->Active = false;
    EXPECT_FALSE(orders->Active);
    EXPECT_NE(error_of([&] { orders->FieldByName("OrderNo"); }).find("closed"), std::string::npos);
}

TEST(Table, OpenFailuresSayWhatIsWrong) {
    SKIP_WITHOUT_CORPUS();
    CorpusAlias alias("not-paradox");
    // Overwrites the file the constructor wrote, which the environment variable still names. This
    // has to come before the first open, so that GONE is known as an alias whose folder is
    // missing.
    alias.dir.write("aliases.ini", "[CORPUS]\nPATH=" + (testsupport::corpus() / "not-paradox").string() +
                                       "\n[GONE]\nPATH=/nonexistent\n");
    // `expected` is a fragment to be found in the message, with its case as written, so the rest
    // of the wording may change.
    struct { const char* db; const char* table; const char* expected; } cases[] = {
        {"NOPE", "x", "Unknown database: NOPE"},
        {"GONE", "x", "does not exist"},
        {"CORPUS", "missing", "missing"},
        {"CORPUS", "customer", "SQLite"},
        {"CORPUS", "empty", "empty"},
        {"CORPUS", "primary-index-renamed", "index"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.table);
        // A new table for each case, so that no state of one failed open reaches the next.
        TTable t;
        t.DatabaseName = c.db;
        t.TableName = c.table;
        const std::string msg = error_of([&] { t.Active = true; });
        EXPECT_NE(msg.find(c.expected), std::string::npos) << msg;
        EXPECT_FALSE(t.Active);
    }
}

TEST(Table, GeneratorReadsAnOpenTableAndStopsWhereAnIndexFileFails) {
    SKIP_WITHOUT_CORPUS();
    CorpusAlias alias("");
    const auto tmp = alias.dir / "tmp";
    // The secondary index needs both its X06 and Y06 files beside the data file and the primary
    // index.
    for (const char* ext : {"DB", "PX", "X06", "Y06"})
        testsupport::copy_corpus(std::string("paradoxdriver/db/CUSTOMER.") + ext, tmp / (std::string("CUSTOMER.") + ext));
    auto t = open("TMP", "CUSTOMER");
    TTableDefinition def(*t);
    TStringList full;
    write_create_statements("CUSTOMER", def, full);
    EXPECT_EQ(full.Count(), 37 + 10 + 1);  // one index with options: the primary one
    EXPECT_EQ(full[40], "    Table1->IndexDefs->Clear();");

    // The index file turns unreadable after the table was opened.
    std::filesystem::resize_file(tmp / "CUSTOMER.X06", 0);
    TStringList partial;
    EXPECT_THROW(write_create_statements("CUSTOMER", def, partial), Exception);
    // Stops the test on another count, as the next line reads element 39.
    ASSERT_EQ(partial.Count(), 40);
    EXPECT_EQ(partial[39], full[39]);
}

}  // namespace
