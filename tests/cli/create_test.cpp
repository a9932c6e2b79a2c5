// pdx create: a table made from a definition file has the structure it describes; what
// cannot be made fails with one line.
#include <gtest/gtest.h>
#include <algorithm>
#include <nlohmann/json.hpp>

#include "bde/pxlib_reader.h"
#include "common/temp_dir.h"
#include "run_pdx.h"

namespace fs = std::filesystem;

namespace {

using testsupport::TempDir;

// The structure in a description: the fields whole, the indexes without the files they are in.
nlohmann::json structure(const std::string& describe_json) {
    nlohmann::json j = nlohmann::json::parse(describe_json);
    nlohmann::json out;
    out["key_fields"] = j["key_fields"];
    out["fields"] = j["fields"];
    // The first push_back turns the null value into an array, so a table without indexes has no
    // "indexes" member at all. Each index becomes a three-element array, and the arrays compare in
    // order, so a changed index order counts as a difference.
    for (auto& x : j["indexes"]) out["indexes"].push_back({x["name"], x["fields"], x["options"]});
    return out;
}

// Each definition goes through create, and describe --json of the result is held against it. For a
// corpus table the definition is itself what describe wrote, so the comparison covers the whole
// round trip.
TEST(Create, WhatDescribeWritesCreatesAnEmptyTableOfTheSameStructure) {
    TempDir dir;
    // A hand-written definition; then real tables of several kinds where the corpus is there.
    dir.write("parts.json", R"({"table": "Parts", "fields": [
        {"name": "PartNo", "type": "ftInteger", "required": true},
        {"name": "Title", "type": "ftString", "size": 40},
        {"name": "Price", "type": "ftBCD", "size": 2}],
      "indexes": [{"name": "", "fields": "PartNo", "options": ["ixPrimary", "ixUnique"]},
                  {"name": "ByTitle", "fields": "Title", "options": ["ixUnique", "ixCaseInsensitive"]}]})");
    // Pairs of definition file and table name. The second must equal the "table" value in the
    // first, because the path of the created file is built from it.
    std::vector<std::pair<std::string, std::string>> sources = {{"parts.json", "Parts"}};
    // Without the corpus the loop below still runs, over the hand-written definition alone.
    if (testsupport::have_corpus()) {
        for (const char* rel : {"sample-demos/events.db", "pxlib-testdata/TypSammlung.DB", "paradoxdriver/db/SERVER.DB",
                                "sample-demos/custoly.db", "paradoxdriver/joins/C.DB"}) {
            const fs::path file = testsupport::corpus() / rel;
            const PdxResult d = run_pdx({"describe", "--json", file.string()});
            ASSERT_EQ(d.status, 0) << d.err;
            // The stem drops the source's extension: sample-demos/events.db gives events.json, and
            // its table is expected at out-events/events.DB, with the extension in capitals
            // whatever the source had.
            const std::string json = file.stem().string() + ".json";
            dir.write(json, d.out);
            sources.push_back({json, file.stem().string()});
        }
    }
    for (const auto& [json, table] : sources) {
        SCOPED_TRACE(json);
        // A folder for each table keeps one creation from meeting the files of another, which
        // create would refuse.
        const fs::path out = dir / ("out-" + table);
        fs::create_directories(out);
        const PdxResult c = run_pdx({"create", "--definition", (dir / json).string(), out.string()});
        ASSERT_EQ(c.status, 0) << c.err;
        EXPECT_EQ(c.out, "created " + (out / (table + ".DB")).string() + "\n");
        EXPECT_EQ(c.err, "");

        const PdxResult back = run_pdx({"describe", "--json", (out / (table + ".DB")).string()});
        ASSERT_EQ(back.status, 0) << back.err;
        // A definition taken from a corpus table carries that table's record count, but the new
        // table must start empty.
        EXPECT_EQ(nlohmann::json::parse(back.out)["records"], 0);
        if (json == "parts.json") {
            // The definition gives options as words and describe gives them as a number, so the
            // two cannot be compared directly. ixPrimary with ixUnique is 1 + 2 = 3, and ixUnique
            // with ixCaseInsensitive is 2 + 8 = 10.
            EXPECT_EQ(structure(back.out)["indexes"],
                      nlohmann::json::parse(R"([["", "PartNo", 3], ["ByTitle", "Title", 10]])"));
        } else {
            EXPECT_EQ(structure(back.out), structure(slurp(dir / json)));
        }
        // A table without a key has no .PX; the empty path then tells the reader that there is no
        // index to open.
        fs::path px = out / (table + ".PX");
        const auto read = pxcheck::read_with_pxlib(out / (table + ".DB"), fs::exists(px) ? px : fs::path());
        EXPECT_TRUE(read.opened && read.index_ok);
    }
}

TEST(Create, FailuresAreOneLineAndWriteNothing) {
    TempDir dir;
    dir.write("ok.json", R"({"table": "T", "fields": [{"name": "A", "type": "ftString", "size": 5}]})");
    dir.write("word.json", R"({"table": "T", "fields": [{"name": "N", "type": "ftWord"}]})");
    dir.write("path.json", R"({"table": "../T", "fields": [{"name": "A", "type": "ftString", "size": 5}]})");
    dir.write("broken.json", "{\"table\": \"T\",\n \"fields\": [}");
    // In a raw string the \n reaches the JSON parser as an escape, which makes the name T, line
    // feed, X. The line feed is thus byte 2, counted from 1.
    dir.write("control.json", R"({"table": "T\nX", "fields": [{"name": "A", "type": "ftString", "size": 5}]})");
    fs::create_directories(dir / "out");
    // This creation must succeed first: it provides the table that the "already exists" case runs
    // into.
    ASSERT_EQ(run_pdx({"create", "--definition", (dir / "ok.json").string(), (dir / "out").string()}).status, 0);
    // Kept to show at the end that no failed run touched the existing table.
    const auto made = slurp(dir / "out" / "T.DB");

    struct Case {
        std::vector<std::string> args;
        int status;
        std::string expect;  // a part of the message
    };
    const std::string out = (dir / "out").string();
    // Status 1 is a creation that fails, status 2 a command line that lacks an argument.
    const std::vector<Case> cases = {
        {{"create", "--definition", (dir / "ok.json").string(), out}, 1, "already exists"},
        {{"create", "--definition", (dir / "word.json").string(), out}, 1, "field 1 (N): ftWord"},
        {{"create", "--definition", (dir / "path.json").string(), out}, 1, "\"table\" must be a plain file name"},
        {{"create", "--definition", (dir / "broken.json").string(), out}, 1, "broken.json: line 2"},
        // The name is shown escaped, and the place of the character is given.
        {{"create", "--definition", (dir / "control.json").string(), out}, 1, "T\\nX.DB: the table name is no valid file name: the name holds the control character 0x0A at byte 2"},
        {{"create", "--definition", (dir / "missing.json").string(), out}, 1, "missing.json"},
        {{"create", "--definition", (dir / "ok.json").string(), (dir / "nowhere").string()}, 1, "nowhere"},
        {{"create", out}, 2, "--definition"},
        {{"create", "--definition", (dir / "ok.json").string()}, 2, "database"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.back());
        const PdxResult r = run_pdx(c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, "");
        // rfind with position 0 can match only at the start, so this tests for a prefix.
        EXPECT_EQ(r.err.rfind("pdx: ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find(c.expect), std::string::npos) << r.err;
        if (c.status == 1) {
            // The first line break must be the last character, which means exactly one line. An
            // empty message would pass too, as 0 - 1 wraps round to npos, but the prefix check
            // above rules that out.
            EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
        }
    }
    EXPECT_EQ(slurp(dir / "out" / "T.DB"), made);
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir / "out")) names.push_back(e.path().filename().string());
    // The definition has no key, index or required field, so its table is a single file; anything
    // else here would be left over from a failed run.
    EXPECT_EQ(names, std::vector<std::string>{"T.DB"});
}

// Regression: with no .DB in the folder, a companion of the new table's name was replaced or
// removed. Each kind, in any letter case, is refused and kept byte for byte; --force replaces.
TEST(Create, FilesOfATableWithoutItsDataFileAreRefusedAndKeptUnlessForced) {
    TempDir dir;
    // The key and the required field make a creation write a .PX and a .VAL of its own, which
    // would collide with the user's files.
    dir.write("parts.json", R"({"table": "Parts", "fields": [{"name": "No", "type": "ftInteger", "required": true},
        {"name": "Memo", "type": "ftMemo", "size": 10}],
      "indexes": [{"name": "", "fields": "No", "options": ["ixPrimary", "ixUnique"]}]})");
    const std::string def = (dir / "parts.json").string();
    for (const char* companion : {"Parts.PX", "parts.px", "Parts.MB", "PARTS.VAL", "Parts.XG0", "Parts.YG0", "Parts.X02",
                                  "parts.y02"}) {
        SCOPED_TRACE(companion);
        const fs::path out = dir / ("out-" + std::string(companion));
        fs::create_directories(out);
        const std::string content = std::string("the user's ") + companion;
        // The temporary stream closes at the end of the statement, so the content is on disk
        // before pdx starts.
        std::ofstream(out / companion, std::ios::binary) << content;
        const PdxResult r = run_pdx({"create", "--definition", def, out.string()});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        // The message must spell the file as it is on disk: parts.px, not the Parts.PX that a
        // creation would write.
        EXPECT_NE(r.err.find(companion), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("--force"), std::string::npos) << r.err;
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(out)) names.push_back(e.path().filename().string());
        EXPECT_EQ(names, std::vector<std::string>{companion});
        EXPECT_EQ(slurp(out / companion), content);
    }
    // All of them at once, then forced.
    const fs::path out = dir / "out-all";
    fs::create_directories(out);
    // Parts.PX and parts.px are both here, so on a file system that tells letter case apart the
    // table has two rival index files.
    for (const char* companion : {"Parts.PX", "Parts.MB", "Parts.VAL", "Parts.XG0", "parts.px"})
        std::ofstream(out / companion, std::ios::binary) << "old";
    const PdxResult refused = run_pdx({"create", "--definition", def, out.string()});
    EXPECT_EQ(refused.status, 1);
    // The refusal has to name all the files in the way, not just the first one found.
    for (const char* companion : {"Parts.PX", "Parts.MB", "Parts.VAL", "Parts.XG0", "parts.px"})
        EXPECT_NE(refused.err.find(companion), std::string::npos) << refused.err;
    const PdxResult forced = run_pdx({"create", "--force", "--definition", def, out.string()});
    ASSERT_EQ(forced.status, 0) << forced.err;
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(out)) names.push_back(e.path().filename().string());
    // Directory order is unspecified, so the names are sorted before they are compared.
    std::sort(names.begin(), names.end());
    // Forcing also clears the files that the new table does not write: Parts.MB, Parts.XG0 and
    // parts.px are gone, while Parts.PX and Parts.VAL are there again.
    EXPECT_EQ(names, (std::vector<std::string>{"Parts.DB", "Parts.PX", "Parts.VAL"}));
    // The old Parts.PX held just the text "old", so an index that reads well proves it was
    // replaced.
    const auto read = pxcheck::read_with_pxlib(out / "Parts.DB", out / "Parts.PX");
    EXPECT_TRUE(read.opened && read.index_ok);
    // --force never replaces a table that is there.
    const PdxResult again = run_pdx({"create", "--force", "--definition", def, out.string()});
    EXPECT_EQ(again.status, 1);
    EXPECT_NE(again.err.find("already exists"), std::string::npos) << again.err;
}

}  // namespace
