// Regression: table and field names holding LF, CR or TAB were printed raw by the line-oriented
// outputs, so that one name became two lines. They are escaped there; JSON keeps them exact.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>

#include "common/temp_dir.h"
#include "paradox/create_table.h"
#include "run_pdx.h"

namespace fs = std::filesystem;

namespace {

using testsupport::TempDir;

// Replaces the one place `from` is in the file with `to` (of the same length).
void patch(const fs::path& file, const std::string& from, const std::string& to) {
    std::string bytes = slurp(file);
    const size_t at = bytes.find(from);
    ASSERT_NE(at, std::string::npos);
    ASSERT_EQ(bytes.find(from, at + 1), std::string::npos);
    bytes.replace(at, from.size(), to);
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

TEST(ControlCharacters, LineOutputsEscapeThemInNamesAndJsonKeepsThemExact) {
    TempDir dir;
    paradox::NewTable t;
    t.fields = {{"IdXQ", 0x04, 4}, {"NameYQ", 0x01, 20}};
    t.key_fields = 1;
    t.secondary = {{"ByZQ", {1}, false, false, false}};
    paradox::create_table(dir.path(), "T", t);
    // Names a creation refuses, as a file from elsewhere may carry them.
    patch(dir / "T.DB", std::string("IdXQ\0", 5), std::string("Id\tQ\0", 5));
    patch(dir / "T.DB", std::string("NameYQ\0", 7), std::string("Name\rQ\0", 7));
    fs::rename(dir / "T.DB", dir / "a\nb.DB");
    fs::rename(dir / "T.PX", dir / "a\nb.PX");
    for (const char* ext : {"XG0", "YG0"}) fs::rename(dir / ("T." + std::string(ext)), dir / ("a\nb." + std::string(ext)));

    PdxResult r = run_pdx({"tables", dir.path().string()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "a\\nb\n");

    const std::string table = (dir / "a\nb.DB").string();
    r = run_pdx({"describe", table});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("table:      a\\nb\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("file:       " + dir.path().string() + "/a\\nb.DB\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  1   Id\\tQ "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  2   Name\\rQ "), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find('\t'), std::string::npos);
    EXPECT_EQ(r.out.find('\r'), std::string::npos);
    // Every line is one of the form: the header lines, two field rows, two index rows.
    size_t lines = 0;
    for (char c : r.out) lines += c == '\n';
    EXPECT_EQ(lines, 14u) << r.out;

    r = run_pdx({"describe", "--json", table});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto j = nlohmann::json::parse(r.out);
    EXPECT_EQ(j["table"], "a\nb");
    EXPECT_EQ(j["fields"][0]["name"], "Id\tQ");
    EXPECT_EQ(j["fields"][1]["name"], "Name\rQ");
}

}  // namespace
