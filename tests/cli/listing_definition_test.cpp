/*
 * Runs the pdx binary's listing command on JSON table definitions and checks exit status, standard
 * output and standard error. Each definition goes in through standard input, named "-" on the
 * command line, except in the test of a missing file. The tests tell two kinds of failure apart:
 * status 1 for input that cannot be used and status 2 for a wrong command line, both with empty
 * standard output and a message starting "pdx: ".
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "run_pdx.h"

namespace {

namespace fs = std::filesystem;

// Covers both ways to give a type, by number and by name, an unknown key ("comment"), and one
// index with options beside one without.
const char* kParts = R"({"table": "Parts",
 "fields": [{"name": "PartNo", "type": 3, "size": 0, "precision": 0, "required": true},
            {"name": "Title", "type": "ftString", "size": 40, "comment": "ignored"}],
 "indexes": [{"name": "ByTitle", "fields": "Title", "options": 10},
             {"name": "Plain", "fields": "PartNo"}]})";

TEST(PdxListingDefinition, WritesTheListingInUtf8WithLineFeeds) {
    auto r = run_pdx({"listing", "--definition", "-"}, kParts);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 40);
    EXPECT_EQ(r.out.find('\r'), std::string::npos);
    // ByTitle's options 10 come out as ixUnique and ixCaseInsensitive. CreateTable follows
    // directly, which shows that the index Plain, having no options, gets no line.
    EXPECT_NE(r.out.find("\n    Table1->IndexDefs->Add(\"ByTitle\",\"Title\", TIndexOptions()  << ixUnique << "
                         "ixCaseInsensitive);\n    Table1->CreateTable();\n"),
              std::string::npos);
    // The last nine characters: four spaces, two slashes, a line feed, the brace and a line feed.
    EXPECT_EQ(r.out.substr(r.out.size() - 9), "    //\n}\n");
}

TEST(PdxListingDefinition, EncodingsLineEndsAndOutputFile) {
    const std::string def = R"({"table": "Zähler", "fields": [{"name": "Größe", "type": 1, "size": 5}]})";
    auto utf8 = run_pdx({"listing", "--definition", "-"}, def);
    ASSERT_EQ(utf8.status, 0) << utf8.err;
    EXPECT_NE(utf8.out.find("create_z\xC3\xA4hler_table"), std::string::npos);
    // The literal is split before the e because e is a hexadecimal digit and would otherwise be
    // read as part of \x9F.
    EXPECT_NE(utf8.out.find("\"Gr\xC3\xB6\xC3\x9F" "e\""), std::string::npos);

    auto ansi = run_pdx({"listing", "--definition", "-", "--ansi", "--crlf"}, def);
    ASSERT_EQ(ansi.status, 0) << ansi.err;
    EXPECT_NE(ansi.out.find("create_z\xE4hler_table(TObject *Sender);\r\n"), std::string::npos);
    // Equal counts catch a line feed written without its carriage return; the check before shows
    // that the two stand together.
    EXPECT_EQ(std::count(ansi.out.begin(), ansi.out.end(), '\n'), std::count(ansi.out.begin(), ansi.out.end(), '\r'));

    const fs::path file = fs::temp_directory_path() / ("pdx-listing-" + std::to_string(::getpid()) + ".txt");
    auto to_file = run_pdx({"listing", "--definition", "-", "-o", file.string()}, def);
    ASSERT_EQ(to_file.status, 0) << to_file.err;
    EXPECT_EQ(to_file.out, "");
    // Writing to a file must give the same bytes as standard output.
    EXPECT_EQ(slurp(file), utf8.out);
    fs::remove(file);
}

TEST(PdxListingDefinition, BadInputGetsOneLineNamingFilePlaceAndReason) {
    // Numbers are tried just past their limits: 256 and -1 for a range of 0 to 255, and
    // 2147483648, one more than a 32-bit signed integer holds. In the case with 'x' the column
    // counts from 1: two spaces, "table" in 3 to 9, the colon, a space, then the quote in 12.
    struct {
        const char* json;
        const char* expected;  // a part of the one stderr line
    } cases[] = {
        {"[1]", "standard input: the top level: expected an object, found a list"},
        {"{\"fields\": [{\"type\": 36.5}]}", "standard input: fields[0].type: expected a whole number, found a fraction"},
        {"{\"fields\": [{\"type\": 256}]}", "fields[0].type: 256 is out of range 0 to 255"},
        {"{\"fields\": [{\"type\": -1}]}", "fields[0].type: -1 is out of range 0 to 255"},
        {"{\"fields\": [{\"type\": \"ftNothing\"}]}", "fields[0].type: \"ftNothing\" is not a field type name"},
        {"{\"fields\": [{\"size\": 2147483648}]}", "fields[0].size: 2147483648 is out of range"},
        {"{\"fields\": [{\"required\": 1}]}", "fields[0].required: expected true or false"},
        {"{\"fields\": {}}", "fields: expected a list, found an object"},
        {"{\"indexes\": [{\"options\": [\"ixSorted\"]}]}", "indexes[0].options[0]: \"ixSorted\" is not an index option"},
        {"{\"indexes\": [{\"options\": 300}]}", "indexes[0].options: 300 is out of range 0 to 255"},
        {"{\"table\": \"\xE2\x98\x83\"}", "table: the character \"\xE2\x98\x83\" has no place in Windows-1252"},
        {"{\n  \"table\": 'x'\n}", "standard input: line 2, column 12: not valid JSON"},
        {"", "standard input: line 1, column 1: not valid JSON"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        auto r = run_pdx({"listing", "--definition", "-"}, c.json);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        // One line feed means one message, even where a parser could report more.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_EQ(r.err.rfind("pdx: ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find(c.expected), std::string::npos) << r.err;
    }
}

TEST(PdxListingDefinition, MissingFilesAndBadUsage) {
    auto missing = run_pdx({"listing", "--definition", "/nonexistent/x.json"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, "pdx: /nonexistent/x.json: No such file or directory\n");
    EXPECT_EQ(missing.out, "");

    // The empty list is pdx called with no arguments at all, which counts as bad usage too.
    for (const auto& args : std::vector<std::vector<std::string>>{{}, {"listing", "--bogus"}, {"frobnicate"}}) {
        auto r = run_pdx(args);
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err.rfind("pdx: ", 0), 0u) << r.err;
    }
    auto help = run_pdx({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("listing"), std::string::npos);
    auto version = run_pdx({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out.rfind("pdx ", 0), 0u);
}

}  // namespace
