// A full disk while tables are made: a file size limit (RLIMIT_FSIZE, with SIGXFSZ ignored so
// that a write fails with EFBIG) stands for it. No half-made table is ever left behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>

#include "child_process.h"
#include "paradox/create_table.h"
#include "paradox/error.h"
#include "paradox/header.h"
#include "paradox/table_files.h"
#include "platform/bde/table.h"
#include "scene.h"

namespace reliability {
namespace {

namespace fs = std::filesystem;

// File name -> size, for the regular files of a folder (not below it).
std::map<std::string, std::uintmax_t> files_in(const fs::path& dir) {
    std::map<std::string, std::uintmax_t> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec))
        if (e.is_regular_file()) out[e.path().filename().string()] = e.file_size();
    return out;
}

// A keyed table whose secondary index needs more room than its data: every record fills one
// block of the data file, while the index entries (the long field, the key and a block
// number) take a block more. A limit at the data file's size fails on the index, after other
// files of the table were written.
paradox::NewTable index_larger_than_data() {
    paradox::NewTable t;
    t.fields = {{"ID", paradox::kLong, 4, true}, {"TEXT", paradox::kAlpha, 250, false}};
    t.key_fields = 1;
    t.secondary = {paradox::NewIndex{"ByText", {1}, false, false, false}};
    for (int i = 0; i < 16; ++i) t.records.push_back({std::to_string(i + 1), std::string(200, static_cast<char>('a' + i))});
    return t;
}

TEST(FullDisk, CreatingATableThatRunsOutOfRoomLeavesNoFileOfIt) {
    // How large each file of the second table is, measured by making it once without a limit.
    Scene reference;
    reference.table("db", index_larger_than_data());
    const auto sizes = files_in(reference.dir / "db");
    ASSERT_GT(sizes.at("CONFIG.XG0"), sizes.at("CONFIG.DB")) << "the table no longer has a secondary index larger than its data";

    struct {
        const char* what;
        long limit;
        std::function<void(const fs::path&)> create;
        std::string failing_file;
    } cases[] = {
        {"TTable::CreateTable, the first file written fails", 1000,
         [](const fs::path& dir) {
             TTable t;
             t.DatabaseName = dir.string();
             t.TableName = "CONFIG";
             for (const auto& f : config_table().fields) {
                 TFieldDef* d = t.FieldDefs->AddFieldDef();
                 d->Name = f.name;
                 d->DataType = f.type == paradox::kLong ? ftInteger : ftString;
                 d->Size = f.type == paradox::kLong ? 0 : f.size_byte;
                 d->Required = f.required;
             }
             t.IndexDefs->Add("", "ID", TIndexOptions() << ixPrimary << ixUnique);
             t.IndexDefs->Add("ByColour", "SIDE_BAR_COLOR", TIndexOptions() << ixCaseInsensitive);
             t.CreateTable();
         },
         "CONFIG.PX"},
        {"create_table with records, the secondary index fails after the primary index and the validity checks were made",
         static_cast<long>(sizes.at("CONFIG.DB")),
         [](const fs::path& dir) { paradox::create_table(dir, "CONFIG", index_larger_than_data()); }, "CONFIG.XG0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Scene s;
        fs::create_directories(s.dir / "db");
        s.dir.write("db/OTHER.DB", "another table's file stays as it is");
        ChildLimits limits;
        limits.file_size = c.limit;
        const ChildResult r = run_function([&] { c.create(s.dir / "db"); }, limits);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_EQ(r.err.rfind(s.at("db/" + c.failing_file) + ": cannot write the file: File too large", 0), 0u) << r.err;
        EXPECT_EQ(files_in(s.dir / "db"), (std::map<std::string, std::uintmax_t>{{"OTHER.DB", 35}}));
    }
}

TEST(FullDisk, SetupThatRunsOutOfRoomLeavesNoHalfMadeTableAndCompletesWhenRunAgain) {
    const auto setup = [](Scene& s, std::optional<long> limit) {
        ChildLimits limits;
        limits.env = s.env;
        limits.file_size = limit;
        return run_program({PDX_BINARY, "setup"}, limits);
    };
    Scene reference;
    ASSERT_EQ(setup(reference, std::nullopt).status, 0);
    const fs::path data = "data/pdxscribe";
    const std::map<std::string, std::map<std::string, std::uintmax_t>> complete = {
        {"pelmora", files_in(reference.dir / data / "pelmora")}, {"demo", files_in(reference.dir / data / "demo")}};

    // Tables of the same stem, from a folder's files: "Parts" -> {Parts.DB, Parts.PX, ...}.
    const auto by_table = [](const std::map<std::string, std::uintmax_t>& files) {
        std::map<std::string, std::map<std::string, std::uintmax_t>> out;
        for (const auto& [name, size] : files) out[fs::path(name).stem().string()][name] = size;
        return out;
    };

    Scene s;
    // Under the size of every data file: each table fails while its data file is written.
    const ChildResult r = setup(s, 4096);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("CONFIG.DB: cannot write the file: File too large"), std::string::npos) << r.err;
    for (const auto& [folder, files] : complete) {
        SCOPED_TRACE(folder);
        const auto made = by_table(files_in(s.dir / data / folder));
        const auto wanted = by_table(files);
        for (const auto& [table, table_files] : made) {
            SCOPED_TRACE(table);
            ASSERT_TRUE(wanted.count(table)) << "a file that set-up does not make";
            EXPECT_EQ(table_files, wanted.at(table)) << "a half-made table";
            EXPECT_NO_THROW(paradox::open_table(s.dir / data / folder / (table + ".DB")));
        }
        EXPECT_LT(made.size(), wanted.size()) << "the limit made no table fail";
    }
    const ChildResult again = setup(s, std::nullopt);
    EXPECT_EQ(again.status, 0) << again.err;
    for (const auto& [folder, files] : complete) EXPECT_EQ(files_in(s.dir / data / folder), files) << folder;
}

}  // namespace
}  // namespace reliability
