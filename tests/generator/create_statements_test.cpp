/*
 * Checks the text that write_create_statements produces from table definitions held in memory, so
 * no table files are needed. An expected listing is put together from a fixed head, one line per
 * field, the index-clearing line, the index lines and a fixed tail, and is compared whole. Other
 * tests look at single lines, at appending to a list in use, and at what remains when a definition
 * throws halfway. The last test covers the table of field type names on which the field lines
 * depend.
 */
#include "generator/create_statements.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "generator/vocabulary.h"
#include "platform/rtl/exception.h"

namespace {

// The type is a plain int so that the tests can also pass ordinals that have no name, such as 36
// or 255.
TFieldDef field(const char* name, int type, int size = 0, int precision = 0, bool required = false) {
    return TFieldDef{name, static_cast<TFieldType>(type), size, precision, required};
}
// The options are a bit mask, from bit 0 up: ixPrimary, ixUnique, ixDescending, ixCaseInsensitive,
// ixExpression. So 3 is primary and unique, and 8 is case-insensitive alone. The cast keeps the
// low eight bits.
TIndexDef index(const char* name, const char* fields, int options) {
    return TIndexDef{name, fields, TIndexOptions(static_cast<std::uint8_t>(options))};
}

// Starts from an empty list, so positions in the result are positions in the listing itself.
std::vector<std::string> listing(const AnsiString& table, std::vector<TFieldDef> fields,
                                 std::vector<TIndexDef> indexes = {}) {
    InMemoryTableDefinition def(std::move(fields), std::move(indexes));
    TStringList lines;
    write_create_statements(table, def, lines);
    return {lines.Items().begin(), lines.Items().end()};
}

// Thirty lines, which the counts and positions used further down rely on. The table name is
// written into them, lower-cased in the two function heads and as given in the TableName line, so
// they fit only a table called "Parts".
const std::vector<std::string> kHead = {
    "---------------------------------------------------------------------------------",
    "The following assumes that you use the sample form that's described on the manual",
    "---------------------------------------------------------------------------------",
    "The following is to be included in the class description",
    "",
    "void __fastcall create_parts_table(TObject *Sender);",
    "",
    "",
    "void __fastcall TCreate_Tables::create_parts_table(TObject *Sender)",
    "{",
    "    String s_errormsg;",
    "    AnsiString newdirectory;",
    "    AnsiString thecommand;",
    "    AnsiString as_temp;",
    "    extern int errno;",
    "    int int_errorno;",
    "    int stat;",
    "    newdirectory = fld_directory->Text;",
    "    Session->DeleteAlias(\"TEMPDB\");",
    R"(    thecommand = "C:\\MYDATA\\KV-DB\\MELKANT4\\DB\\";)",
    "    thecommand = thecommand + newdirectory;",
    R"(    thecommand = thecommand + "\\";)",
    "    Session->AddStandardAlias(\"TEMPDB\", thecommand.c_str(), \"Paradox\");",
    "    Table1->DatabaseName = \"TEMPDB\";",
    "    Table1->TableName= \"Parts\";",
    "    Table1->Active = false;",
    "    Table1->DatabaseName = \"TEMPDB\";",
    "    Table1->TableType = ttParadox;",
    "    Table1->FieldDefs->Clear();",
    "    TFieldDef *pNewDef = Table1->FieldDefs->AddFieldDef();",
};

// Six lines. The name stands in the third, which is why a test finds it at size() - 4.
std::vector<std::string> tail(const std::string& table) {
    return {"    Table1->CreateTable();",
            "    //---------------------------------------------------------------------",
            "    // End " + table + ".DB definition",
            "    //---------------------------------------------------------------------",
            "    //",
            "}"};
}

// The listing has 30 head lines, 2 field lines, the clearing line, 1 index line and 6 closing
// lines: 40 in all. The option mask 0b1010 has bits 1 and 3 set, hence ixUnique and
// ixCaseInsensitive.
TEST(CreateStatements, WorkedExampleComesOutByteForByte) {
    auto lines = listing("Parts", {field("PartNo", ftInteger, 0, 0, true), field("Title", ftString, 40)},
                         {index("ByTitle", "Title", 0b1010)});
    std::vector<std::string> expected = kHead;
    expected.push_back(
        "    pNewDef->Name = \"PartNo\"; pNewDef->DataType = ftInteger;pNewDef->Size = 0; pNewDef->Precision = 0; "
        "pNewDef->Required = true; pNewDef = Table1->FieldDefs->AddFieldDef();");
    // The last field does not ask for a further definition, and its line ends in the space that
    // would have come before that statement.
    expected.push_back(
        "    pNewDef->Name = \"Title\"; pNewDef->DataType = ftString;pNewDef->Size = 40; pNewDef->Precision = 0; "
        "pNewDef->Required = false; ");
    expected.push_back("    Table1->IndexDefs->Clear();");
    expected.push_back("    Table1->IndexDefs->Add(\"ByTitle\",\"Title\", TIndexOptions()  << ixUnique << ixCaseInsensitive);");
    for (auto& l : tail("Parts")) expected.push_back(l);
    ASSERT_EQ(lines, expected);

    // The character counts each line must have, line 1 to 40.
    const std::vector<size_t> lengths = {81, 81, 81, 56, 0,  52, 0,  0,  67, 1,  22, 28, 26, 23,
                                         21, 20, 13, 39, 35, 53, 43, 35, 71, 36, 31, 27, 36, 34,
                                         31, 58, 172, 129, 31, 97, 26, 75, 30, 75, 6, 1};
    // Must stop the test on a mismatch, since the loop below uses one index for both vectors.
    ASSERT_EQ(lines.size(), lengths.size());
    for (size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i].size(), lengths[i]) << "line " << i + 1;
}

// One case of the table below: a structure, and the lines expected between the
// index-clearing line (or the head) and the closing lines.
struct Case {
    const char* what;
    std::string table = "Parts";
    std::vector<TFieldDef> fields;
    std::vector<TIndexDef> indexes;
    std::vector<std::string> field_lines;
    std::vector<std::string> index_lines;
};

// Size and precision are passed as text, so the expected digits are spelled out in each case and
// not formatted by the test. `more` is true for every field but the last, whose line ends after ";
// ".
std::string fl(const std::string& name, const std::string& type, const std::string& size,
               const std::string& precision, bool required, bool more) {
    return "    pNewDef->Name = \"" + name + "\"; pNewDef->DataType = " + type + ";pNewDef->Size = " + size +
           "; pNewDef->Precision = " + precision + "; pNewDef->Required = " + (required ? "true" : "false") + "; " +
           (more ? "pNewDef = Table1->FieldDefs->AddFieldDef();" : "");
}

TEST(CreateStatements, TableOfCases) {
    // The masks 0x20 and 0xE0 have bits only above the five options, so those indexes get no line,
    // while 0xFF shows all five names. The smallest int is written as -2147483647 - 1 because
    // 2147483648 does not fit an int before the minus is applied. Type 35 is the last with a name;
    // 36 and 255 fall back to ftUnknown.
    const std::vector<Case> cases = {
        {"no fields, no indexes", "Parts", {}, {}, {}, {}},
        {"one field ends with a space", "Parts", {field("A", ftString, 1)}, {}, {fl("A", "ftString", "1", "0", false, false)}, {}},
        {"indexes without the five options get no line", "Parts",
         {field("A", ftString, 1)},
         {index("", "A", 0), index("X", "A", 0x20), index("Y", "A", 0xE0)},
         {fl("A", "ftString", "1", "0", false, false)},
         {}},
        {"primary with unique; an empty name", "Parts",
         {field("A", ftInteger)},
         {index("", "A", 3)},
         {fl("A", "ftInteger", "0", "0", false, false)},
         {"    Table1->IndexDefs->Add(\"\",\"A\", TIndexOptions()  << ixPrimary << ixUnique);"}},
        {"all five bits in bit order, the upper bits ignored", "Parts",
         {field("A", ftInteger)},
         {index("All", "A;B", 0xFF)},
         {fl("A", "ftInteger", "0", "0", false, false)},
         {"    Table1->IndexDefs->Add(\"All\",\"A;B\", TIndexOptions()  << ixPrimary << ixUnique << ixDescending "
          "<< ixCaseInsensitive << ixExpression);"}},
        {"type ordinals and their names", "Parts",
         {field("a", 0), field("b", 16), field("c", 17), field("d", 18), field("e", 20), field("f", 35),
          field("g", 36), field("h", 255)},
         {},
         {fl("a", "ftUnknown", "0", "0", false, true), fl("b", "ftMemo", "0", "0", false, true),
          fl("c", "ftGraphic", "0", "0", false, true), fl("d", "ftFmtMemo", "0", "0", false, true),
          fl("e", "ftDBaseOle", "0", "0", false, true), fl("f", "ftGuid", "0", "0", false, true),
          fl("g", "ftUnknown", "0", "0", false, true), fl("h", "ftUnknown", "0", "0", false, false)},
         {}},
        {"negative and extreme numbers in plain decimal", "Parts",
         {field("n", ftBCD, -5, -2147483647 - 1, true), field("m", ftString, 2147483647, 32)},
         {},
         {fl("n", "ftBCD", "-5", "-2147483648", true, true), fl("m", "ftString", "2147483647", "32", false, false)},
         {}},
        {"quotes and backslashes pass unchanged", "Parts",
         {field("a\"b\\c", ftString, 3)},
         {index("i\"x", "a\"b\\c", 2)},
         {fl("a\"b\\c", "ftString", "3", "0", false, false)},
         {"    Table1->IndexDefs->Add(\"i\"x\",\"a\"b\\c\", TIndexOptions()  << ixUnique);"}},
        {"each index starts its options afresh", "Parts",
         {field("A", ftInteger)},
         {index("d", "A", 4), index("none", "A", 0), index("ci", "A", 8)},
         {fl("A", "ftInteger", "0", "0", false, false)},
         {"    Table1->IndexDefs->Add(\"d\",\"A\", TIndexOptions()  << ixDescending);",
          "    Table1->IndexDefs->Add(\"ci\",\"A\", TIndexOptions()  << ixCaseInsensitive);"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto lines = listing(c.table, c.fields, c.indexes);
        std::vector<std::string> expected = kHead;
        expected.insert(expected.end(), c.field_lines.begin(), c.field_lines.end());
        // Expected even when a case has no indexes: with no fields either, the listing is 30 + 1 +
        // 6 = 37 lines.
        expected.push_back("    Table1->IndexDefs->Clear();");
        expected.insert(expected.end(), c.index_lines.begin(), c.index_lines.end());
        for (auto& l : tail(c.table)) expected.push_back(l);
        // Does not stop the test, so one run reports each case that differs, named by the trace
        // above.
        EXPECT_EQ(lines, expected);
    }
}

// The bytes are chosen so that adding 0x20 to everything in the upper range would not pass: \x8A
// becomes \x9A, only 0x10 further, and \xD7 is the multiplication sign, which stays although it
// lies among the capitals. A hex escape takes in every hex digit after it, so a text edited here
// needs a character such as the underscore after one.
TEST(CreateStatements, TableNameIsLowerCasedInTheHeadsOnlyWithWindows1252Letters) {
    // "ÄÖÜ_Šœ" in Windows-1252, with capitals: upper-case letters map to lower case
    // beyond A to Z, lower-case ones stay.
    const AnsiString name = "Gro\xDF_\xC4\xD6\xDC\x8A\x9C\xD7";
    auto lines = listing(name, {});
    // Positions 5 and 8 are the declaration and the definition in the head; they carry the
    // lower-cased name, while the two lines checked after them keep it as given.
    EXPECT_EQ(lines[5], "void __fastcall create_gro\xDF_\xE4\xF6\xFC\x9A\x9C\xD7_table(TObject *Sender);");
    EXPECT_EQ(lines[8], "void __fastcall TCreate_Tables::create_gro\xDF_\xE4\xF6\xFC\x9A\x9C\xD7_table(TObject *Sender)");
    EXPECT_EQ(lines[24], "    Table1->TableName= \"" + name + "\";");
    EXPECT_EQ(lines[lines.size() - 4], "    // End " + name + ".DB definition");
}

TEST(CreateStatements, AppendsWithoutTouchingEarlierLines) {
    InMemoryTableDefinition def({field("A", ftString, 1)}, {});
    TStringList lines;
    lines.Add("kept");
    write_create_statements("T", def, lines);
    EXPECT_EQ(lines[0], "kept");
    // The line already there, the 37 lines that every listing has, and one field line.
    EXPECT_EQ(lines.Count(), 1 + 37 + 1);
}

// On request every index is written, one without any listed option with TIndexOptions()
// alone; the indexes that have options come out as by default, in the same order.
TEST(CreateStatements, EveryIndexOnRequestAndOnlyThoseWithOptionsByDefault) {
    InMemoryTableDefinition def({field("A", ftInteger), field("B", ftString, 5)},
                                {index("", "A", 0x03), index("B", "B", 0), index("ByB", "B", 0x08)});
    // Both runs read the same definition, so the only difference between them is the last
    // argument.
    TStringList plain, every;
    write_create_statements("T", def, plain);
    write_create_statements("T", def, every, true);
    std::vector<std::string> expected(plain.Items().begin(), plain.Items().end());
    const auto at = std::find(expected.begin(), expected.end(), "    Table1->IndexDefs->Add(\"ByB\",\"B\", TIndexOptions()  << ixCaseInsensitive);");
    // Without a match the line would be inserted at the end and the comparison would fail with a
    // misleading difference.
    ASSERT_NE(at, expected.end());
    // Index "B" is defined just before "ByB", so its line belongs directly in front of that one.
    expected.insert(at, "    Table1->IndexDefs->Add(\"B\",\"B\", TIndexOptions() );");
    EXPECT_EQ(std::vector<std::string>(every.Items().begin(), every.Items().end()), expected);
}

// A definition that throws at one chosen read.
class FailingDefinition : public InMemoryTableDefinition {
public:
    // The places where a read can fail. FieldCount strikes when the field names are listed and
    // IndexRefresh when the index names are; the other three strike at the call they are named
    // after.
    enum class At { FieldCount, Field, IndexRefresh, IndexCount, Index };
    // For Field and Index, `pos` is the number of the field or index whose read fails; for
    // IndexCount it is the number of calls that still succeed. The remaining places ignore it.
    FailingDefinition(At at, int pos, std::vector<TFieldDef> f, std::vector<TIndexDef> i)
        : InMemoryTableDefinition(std::move(f), std::move(i)), at_(at), pos_(pos) {}
    void GetFieldNames(TStrings& l) override {
        if (at_ == At::FieldCount) throw Exception("no field names");
        InMemoryTableDefinition::GetFieldNames(l);
    }
    // The counter moves only for the chosen field, because the conditions before it cut the test
    // short. Throwing at the fifth call relies on the writer calling this once for each of the
    // five members; a writer that kept the reference would not reach it, and the test would report
    // a missing exception.
    const TFieldDef& GetFieldDef(int i) override {
        // Fail on the last member read of the line, so that a half-built line would show.
        if (at_ == At::Field && i == pos_ && ++reads_ == 5) throw Exception("field read failed");
        return InMemoryTableDefinition::GetFieldDef(i);
    }
    void GetIndexNames(TStrings& l) override {
        if (at_ == At::IndexRefresh) throw Exception("index files unreadable");
        InMemoryTableDefinition::GetIndexNames(l);
    }
    int GetIndexCount() override {
        // With pos_ 0 the very first call fails.
        if (at_ == At::IndexCount && ++counts_ > pos_) throw Exception("index count failed");
        return InMemoryTableDefinition::GetIndexCount();
    }
    const TIndexDef& GetIndexDef(int j) override {
        // Throws at the third call for the chosen index, by the same counting as for fields.
        if (at_ == At::Index && j == pos_ && ++reads_ == 3) throw Exception("index read failed");
        return InMemoryTableDefinition::GetIndexDef(j);
    }

private:
    At at_;
    int pos_;
    // Shared by the field and index reads, which cannot mix because an object fails at one place
    // only.
    int reads_ = 0;
    int counts_ = 0;
};

// The kept counts also fix the order in which the writer works: field names are read before
// anything is written, index names after the field lines but before the clearing line, and the
// index count after that line.
TEST(CreateStatements, AFailingReadEndsTheRunAndKeepsOnlyCompleteLines) {
    using At = FailingDefinition::At;
    const std::vector<TFieldDef> fields = {field("A", ftInteger), field("B", ftString, 4), field("C", ftDate)};
    // Each index has an option, so each gives a line; one with 0 would upset the counts below.
    const std::vector<TIndexDef> indexes = {index("i0", "B", 2), index("i1", "C", 8), index("i2", "A", 4)};
    // The listing of the same structure without a failure; what a failed run leaves must be a
    // beginning of it.
    const auto full = listing("Parts", fields, indexes);
    // The position of the clearing line, which is also the number of lines before it: 30 + 3 = 33.
    const size_t clear_line = 30 + fields.size();
    // `kept` is the number of lines left after the throw. A failure in field 2 leaves the head and
    // two field lines, 32; one in index 2 leaves 33 lines, the clearing line and two index lines,
    // 36.
    struct { At at; int pos; size_t kept; } cases[] = {
        {At::FieldCount, 0, 0},
        {At::Field, 0, 30},
        {At::Field, 2, 32},
        {At::IndexRefresh, 0, clear_line},
        {At::IndexCount, 0, clear_line + 1},
        {At::Index, 0, clear_line + 1},
        {At::Index, 2, clear_line + 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "at " << static_cast<int>(c.at) << " pos " << c.pos);
        // Made anew for each case, since the counters inside are not reset.
        FailingDefinition def(c.at, c.pos, fields, indexes);
        TStringList lines;
        EXPECT_THROW(write_create_statements("Parts", def, lines), Exception);
        // Compared before the loop, which then reads no further into `full` than the expected
        // count.
        ASSERT_EQ(static_cast<size_t>(lines.Count()), c.kept);
        for (int i = 0; i < lines.Count(); ++i) EXPECT_EQ(lines[i], full[static_cast<size_t>(i)]);
    }
}

TEST(Vocabulary, TypeNamesAndOrdinals) {
    EXPECT_STREQ(FieldTypeName(0), "ftUnknown");
    EXPECT_STREQ(FieldTypeName(35), "ftGuid");
    EXPECT_STREQ(FieldTypeName(36), "ftUnknown");
    EXPECT_STREQ(FieldTypeName(255), "ftUnknown");
    // The round trip also shows that the 36 names differ: a name used twice would give the same
    // ordinal for both, and one of them would fail.
    for (int i = 0; i < 36; ++i) EXPECT_EQ(FieldTypeOrdinal(FieldTypeName(static_cast<std::uint8_t>(i))), i == 0 ? 0 : i);
    // An unknown name gives -1, which keeps it apart from "ftUnknown", whose ordinal is 0.
    EXPECT_EQ(FieldTypeOrdinal("ftNothing"), -1);
}

}  // namespace
