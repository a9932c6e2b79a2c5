// Creating tables from field and index definitions: the Paradox types they become, what is
// refused, and the structure of every real table made again and read back.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iostream>

#include "common/errors.h"
#include "common/temp_dir.h"
#include "paradox/header.h"
#include "paradox/table_files.h"
#include "platform/bde/table.h"
#include "platform/rtl/exception.h"
#include "pxlib_reader.h"

namespace fs = std::filesystem;

namespace {

using testsupport::ScopedEnv;
using testsupport::TempDir;

using testsupport::error_of;

// Sorted because directory iteration has no defined order; the tests compare the result with a
// literal list or an earlier one. It holds bare names, one level deep, so a stray file of another
// name makes such a comparison fail.
std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// Appends to FieldDefs, so the order of the calls is the order of the columns. Index definitions
// refer to a field by the name given here.
void add_field(TTable& t, const AnsiString& name, TFieldType type, int size = 0, bool required = false) {
    TFieldDef* d = t.FieldDefs->AddFieldDef();
    d->Name = name;
    d->DataType = type;
    d->Size = size;
    d->Required = required;
}

// Gives a test its own temporary folder and an empty alias file. Tables go into the subfolder t,
// so a listing of folder() shows what CreateTable wrote and not aliases.ini.
class Create : public ::testing::Test {
protected:
    // The initializer of aliases_ already uses dir, which works because dir is declared first and
    // members are built in declaration order. Moving aliases_ above dir would read an unbuilt
    // object.
    Create() : aliases_("PDXSCRIBE_ALIASES", (dir / "aliases.ini").string()) {
        dir.write("aliases.ini", "");
        fs::create_directories(dir / "t");
        table.DatabaseName = (dir / "t").string();
    }
    fs::path folder() const { return dir / "t"; }
    TempDir dir;
    // Declared after dir and so destroyed before it: the table goes while its folder is still
    // there.
    TTable table;

private:
    ScopedEnv aliases_;
};

TEST_F(Create, EveryFieldTypeBecomesItsParadoxTypeAndReadsBackTheSame) {
    struct Case {
        TFieldType type;
        int size;
        char letter;
        // The size byte expected in the file header. For the blob types it is Size plus 10, so
        // ftMemo with Size 50 gives 60 and ftBlob with Size 0 gives 10; ftString, ftBytes and
        // ftBCD keep Size as it is.
        int size_byte;
    };
    const std::vector<Case> cases = {
        {ftString, 40, 'A', 40},  {ftSmallint, 0, 'S', 2},     {ftInteger, 0, 'I', 4},   {ftBoolean, 0, 'L', 1},
        {ftFloat, 0, 'N', 8},     {ftCurrency, 0, '$', 8},     {ftBCD, 4, '#', 4},       {ftDate, 0, 'D', 4},
        {ftTime, 0, 'T', 4},      {ftDateTime, 0, '@', 8},     {ftBytes, 16, 'Y', 16},   {ftAutoInc, 0, '+', 4},
        {ftBlob, 0, 'B', 10},     {ftMemo, 50, 'M', 60},       {ftFmtMemo, 5, 'F', 15},  {ftParadoxOle, 0, 'O', 10},
        {ftGraphic, 20, 'G', 30}, {ftTypedBinary, 1, 'B', 11},
    };
    table.TableName = "Every.db";
    table.TableType = ttParadox;
    // Takes column 0, which is why case i is looked up below as header field i + 1.
    add_field(table, "Id", ftInteger, 0, true);  // the key
    // A name is the case number and the numeric field type: case 0, ftString, is "F0 1" and case
    // 7, ftDate, is "F7 9". The index definitions below spell these names out, so reordering the
    // cases means changing them too. Cases 0, 3, 6 and so on are required fields.
    for (size_t i = 0; i < cases.size(); ++i)
        add_field(table, "F" + std::to_string(i) + " " + std::to_string(cases[i].type), cases[i].type, cases[i].size,
                  i % 3 == 0);
    // The primary index has an empty name. The key is written "ID" here while the field is "Id",
    // and the reopened table must report the field's own spelling.
    table.IndexDefs->Add("", "ID", TIndexOptions() << ixPrimary << ixUnique);  // field names ignore case
    table.IndexDefs->Add("ByName", "F0 1", TIndexOptions() << ixCaseInsensitive);
    table.IndexDefs->Add("ByDateTime", "F7 9;F8 10", TIndexOptions() << ixUnique << ixDescending);
    // An index may bear the same name as the field it covers.
    table.IndexDefs->Add("F1 2", "F1 2", TIndexOptions());
    // A copy taken before CreateTable, so the later comparison is with what was asked for,
    // whatever creation does to FieldDefs.
    const auto wanted_fields = table.FieldDefs->Items();
    table.CreateTable();
    // The list is exact, so a leftover temporary file would fail here too. The name keeps its case
    // while ".db" becomes ".DB", and the three secondary indexes take an XG and a YG file apiece,
    // numbered from 0.
    EXPECT_EQ(names_in(folder()),
              (std::vector<std::string>{"Every.DB", "Every.PX", "Every.VAL", "Every.XG0", "Every.XG1", "Every.XG2",
                                        "Every.YG0", "Every.YG1", "Every.YG2"}));

    // Reads the header directly rather than through TTable, so a mistake that TTable made alike in
    // writing and reading would still show.
    const auto opened = paradox::open_table(folder() / "Every.DB");
    EXPECT_EQ(opened.header.version_id, 12);
    EXPECT_EQ(opened.header.codepage, 1252);
    EXPECT_EQ(opened.header.key_fields, 1);
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE("field type " + std::to_string(cases[i].type));
        EXPECT_EQ(opened.header.fields[i + 1].letter(), cases[i].letter);
        EXPECT_EQ(opened.header.fields[i + 1].size_byte, cases[i].size_byte);
    }

    // Opened as "EVERY" without an extension although the file is Every.DB: the lookup has to
    // ignore letter case and supply the extension.
    TTable back;
    back.DatabaseName = folder().string();
    back.TableName = "EVERY";
    back.Active = true;
    auto fields = back.FieldDefs->Items();
    // An assertion that stops the test, because the loop indexes wanted_fields by the size of
    // fields.
    ASSERT_EQ(fields.size(), wanted_fields.size());
    for (size_t i = 0; i < fields.size(); ++i) {
        TFieldDef want = wanted_fields[i];
        // The Paradox letter is B for both, so the distinction is gone once the table is written.
        if (want.DataType == ftTypedBinary) want.DataType = ftBlob;  // both are Paradox binary blobs
        // No Precision was set when the field was defined; the reopened table reports 32.
        if (want.DataType == ftBCD) want.Precision = 32;
        EXPECT_EQ(fields[i], want) << i;
    }
    // The order counts as well: the primary index first, then the secondary ones as they were
    // added.
    EXPECT_EQ(back.IndexDefs->Items(),
              (std::vector<TIndexDef>{{"", "Id", TIndexOptions() << ixPrimary << ixUnique},
                                      {"ByName", "F0 1", TIndexOptions() << ixCaseInsensitive},
                                      {"ByDateTime", "F7 9;F8 10", TIndexOptions() << ixUnique << ixDescending},
                                      {"F1 2", "F1 2", TIndexOptions()}}));

    // A third reading, by pxlib, which shares no code with the table classes. It gets the PX file
    // as well, so the empty primary index is checked too.
    const auto px = pxcheck::read_with_pxlib(folder() / "Every.DB", folder() / "Every.PX");
    // The message list may be empty, and front() on an empty vector is undefined, hence the test
    // before it.
    ASSERT_TRUE(px.opened && px.index_ok) << (px.messages.empty() ? "" : px.messages.front());
    EXPECT_EQ(px.fields.size(), wanted_fields.size());
    EXPECT_EQ(px.records, 0);
}

TEST_F(Create, RefusalsNameTheFieldOrIndexAndWriteNothing) {
    struct Case {
        // Label for the trace, shown when a check in this case fails.
        const char* what;
        std::function<void(TTable&)> define;
        // A part of the message. Some parts start inside it, as "Count): ftWord" does, so that the
        // field name has to stand right before the complaint.
        const char* expect;
    };
    // The index cases capture this lambda by reference, so it has to outlive the cases vector;
    // both live until the test ends.
    auto two_fields = [](TTable& t) {
        add_field(t, "Code", ftString, 8);
        add_field(t, "Name", ftString, 20);
    };
    // Sizes 0 and 256 lie just outside the 1..255 an Alpha field allows, one on either side.
    const std::vector<Case> cases = {
        {"ftWord", [](TTable& t) { add_field(t, "Count", ftWord); }, "Count): ftWord"},
        {"a type with no Paradox type", [](TTable& t) { add_field(t, "Big", ftLargeint); }, "Big): ftLargeint (25) has no Paradox"},
        {"an Alpha field of 0 characters", [](TTable& t) { add_field(t, "Empty", ftString, 0); }, "Empty): Size 0 is outside 1..255"},
        {"an Alpha field of 256 characters", [](TTable& t) { add_field(t, "Long", ftString, 256); }, "Size 256"},
        {"a blob leader too long", [](TTable& t) { add_field(t, "Memo", ftMemo, 241); }, "Size 241"},
        {"key fields that are not the first",
         [&](TTable& t) {
             // Name exists but is the second column, and a key has to start at the first.
             two_fields(t);
             t.IndexDefs->Add("", "Name", TIndexOptions() << ixPrimary);
         },
         "the key fields must be the table's first fields, in order"},
        {"key fields out of order",
         [&](TTable& t) {
             // The right two fields in the wrong order: the columns run Code, Name.
             two_fields(t);
             t.IndexDefs->Add("", "Name;Code", TIndexOptions() << ixPrimary);
         },
         "key fields must be"},
        {"two primary indexes",
         [&](TTable& t) {
             // Either definition alone would be valid, so their number is the sole reason to
             // refuse.
             two_fields(t);
             t.IndexDefs->Add("", "Code", TIndexOptions() << ixPrimary);
             t.IndexDefs->Add("", "Code", TIndexOptions() << ixPrimary);
         },
         "one primary index"},
        {"a descending primary index",
         [&](TTable& t) {
             two_fields(t);
             t.IndexDefs->Add("", "Code", TIndexOptions() << ixPrimary << ixDescending);
         },
         "always ascending"},
        {"an index over a field that does not exist",
         [&](TTable& t) {
             two_fields(t);
             t.IndexDefs->Add("ByCity", "City", TIndexOptions());
         },
         "index \"ByCity\": there is no field \"City\""},
        {"a secondary index without a name",
         [&](TTable& t) {
             two_fields(t);
             t.IndexDefs->Add("", "Name", TIndexOptions());
         },
         "needs a name"},
        {"an expression index",
         [&](TTable& t) {
             two_fields(t);
             t.IndexDefs->Add("Expr", "Name", TIndexOptions() << ixExpression);
         },
         "expression"},
        {"a key on a blob (refused by the table writer)",
         [](TTable& t) {
             // Notes is the first column and its size is in range, so the checks on position and
             // size pass and the blob type itself is what is refused.
             add_field(t, "Notes", ftMemo, 10);
             t.IndexDefs->Add("", "Notes", TIndexOptions() << ixPrimary);
         },
         "Notes"},
        {"no fields", [](TTable&) {}, "NEW.DB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new folder per case, so the emptiness check below speaks for this case alone.
        TempDir where;
        TTable t;
        t.DatabaseName = where.path().string();
        t.TableName = "NEW";
        c.define(t);
        const std::string message = error_of([&] { t.CreateTable(); });
        EXPECT_NE(message.find(c.expect), std::string::npos) << message;
        // A refusal must come before the first file is created, or clean up after itself.
        EXPECT_TRUE(names_in(where.path()).empty());
    }

    // Names: another extension, a folder in the name, an unknown database.
    add_field(table, "Code", ftString, 8);
    // The same table object goes through three refusals with one field definition. They must leave
    // that definition intact, since the creation further down relies on it.
    table.TableName = "notes.txt";
    EXPECT_NE(error_of([&] { table.CreateTable(); }).find("ends in .db, not .txt"), std::string::npos);
    table.TableName = "sub/notes";
    EXPECT_NE(error_of([&] { table.CreateTable(); }).find("plain file name"), std::string::npos);
    table.TableName = "NOTES";
    table.DatabaseName = "NOSUCHALIAS";
    EXPECT_NE(error_of([&] { table.CreateTable(); }).find("NOSUCHALIAS"), std::string::npos);
    EXPECT_TRUE(names_in(folder()).empty());

    // Never overwrites: a second creation names the file there, in any letter case, and leaves it.
    table.DatabaseName = folder().string();
    // Succeeds with the definitions that were refused above; the name and the database are what
    // changed.
    table.CreateTable();
    const auto made = names_in(folder());
    // Differs from NOTES.DB in letter case alone. On a file system that tells case apart it would
    // otherwise become a second table beside the first.
    table.TableName = "notes.DB";
    EXPECT_NE(error_of([&] { table.CreateTable(); }).find("NOTES.DB"), std::string::npos);
    EXPECT_EQ(names_in(folder()), made);
    // Now two reasons to refuse hold, an existing file and an open dataset, and the message must
    // give the open dataset.
    table.Active = true;
    EXPECT_NE(error_of([&] { table.CreateTable(); }).find("open dataset"), std::string::npos);
}

// Every table below the corpus but not-paradox/.
std::vector<fs::path> corpus_tables() {
    std::vector<fs::path> out;
    for (const auto& e : fs::recursive_directory_iterator(testsupport::corpus())) {
        if (!e.is_regular_file()) continue;
        const auto rel = fs::relative(e.path(), testsupport::corpus()).string();
        // rfind with start position 0 can match at the beginning of the string alone, which makes
        // this a prefix test.
        if (rel.rfind("not-paradox/", 0) == 0) continue;
        std::string ext = e.path().extension().string();
        // Lowered so that .DB and .db both count.
        std::transform(ext.begin(), ext.end(), ext.begin(), ::tolower);
        if (ext == ".db") out.push_back(e.path());
    }
    // Makes the order of the tables, and of the skip list printed at the end, the same from run to
    // run.
    std::sort(out.begin(), out.end());
    return out;
}

TEST_F(Create, TheStructureOfEveryRealTableIsMadeAgainAndReadsBackTheSame) {
    SKIP_WITHOUT_CORPUS();
    int made = 0;
    std::vector<std::string> skipped;
    for (const fs::path& source : corpus_tables()) {
        const std::string rel = fs::relative(source, testsupport::corpus()).string();
        SCOPED_TRACE(rel);
        TTable from;
        from.DatabaseName = source.parent_path().string();
        from.TableName = source.filename().string();
        // A table that cannot be opened is listed and passed over, not counted as a failure.
        try {
            from.Active = true;
        } catch (const Exception& e) {
            skipped.push_back(rel + ": cannot be opened: " + e.Message);
            continue;
        }
        // One folder per table, so tables of the same name from different corpus folders cannot
        // collide. Declared before to, which is therefore destroyed first.
        TempDir where;
        TTable to;
        to.DatabaseName = where.path().string();
        to.TableName = source.stem().string();
        to.TableType = ttParadox;
        // AddFieldDef appends an empty definition and returns a pointer to it; the assignment
        // fills in the whole source definition at once.
        for (const TFieldDef& d : from.FieldDefs->Items()) *to.FieldDefs->AddFieldDef() = d;
        for (const TIndexDef& x : from.IndexDefs->Items()) to.IndexDefs->Add(x.Name, x.Fields, x.Options);
        // A refusal lands in the skip list too. A table that is created, however, must pass the
        // comparisons below.
        try {
            to.CreateTable();
        } catch (const Exception& e) {
            skipped.push_back(rel + ": " + e.Message);
            continue;
        }
        ++made;
        to.Active = true;
        // Compared with what the source table reported on opening, so both sides have gone through
        // the same reading code.
        EXPECT_EQ(to.FieldDefs->Items(), from.FieldDefs->Items());
        EXPECT_EQ(to.IndexDefs->Items(), from.IndexDefs->Items());

        const auto opened = paradox::open_table(where.path() / (source.stem().string() + ".DB"));
        const auto px = pxcheck::read_with_pxlib(opened.files.db, opened.files.px);
        ASSERT_TRUE(px.opened && px.index_ok) << (px.messages.empty() ? "" : px.messages.front());
        // The loop below indexes both lists by the size of one.
        ASSERT_EQ(px.fields.size(), opened.header.fields.size());
        for (size_t i = 0; i < px.fields.size(); ++i) {
            EXPECT_EQ(px.fields[i].name, opened.header.fields[i].name);
            EXPECT_EQ(px.fields[i].type, opened.header.fields[i].type);
        }
        // Only the definitions were copied, so the new table is empty however many records the
        // source has.
        EXPECT_EQ(px.records, 0);
        for (const fs::path& x : opened.files.secondary) EXPECT_TRUE(pxcheck::pxlib_opens(x)) << x;
    }
    for (const auto& s : skipped) std::cout << "not made again: " << s << "\n";
    // Without this the test would pass when each table had been skipped.
    EXPECT_GT(made, 0);
}

}  // namespace
