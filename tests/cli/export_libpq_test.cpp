// pdx where the PostgreSQL client library cannot be used: export --connect names the library
// and the loader's reason and writes nothing; every other command runs, since only a
// connection loads the library.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "cli/run_pdx.h"
#include "common/temp_dir.h"
#include "paradox/create_table.h"
#include "paradox/header.h"

namespace fs = std::filesystem;
using ::testing::HasSubstr;

TEST(ExportLibpq, AnUnusableLibraryFailsConnectAloneNamingTheLibraryAndTheReason) {
    testsupport::TempDir dir;
    const fs::path src = dir / "src";
    fs::create_directories(src);
    paradox::NewTable t;
    t.fields = {{"Code", paradox::kShort, 2, false}, {"Name", paradox::kAlpha, 20, false}};
    t.records = {{"1", "one"}, {"2", "two"}};
    paradox::create_table(src, "Items", t);
    // A file of that name that is no library, and a library that lacks every function.
    fs::create_directories(dir / "not-a-library");
    std::ofstream(dir / "not-a-library" / "libpq.so.5");
    const struct {
        fs::path folder;
        std::string reason;
    } cases[] = {
        {dir / "not-a-library", "file too short"},
        {PDX_LIBPQ_STUB_DIR, "undefined symbol: PQconnectdbParams"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder.string());
        const std::string env = "LD_LIBRARY_PATH=" + shell_quote(c.folder.string());
        const PdxResult connect =
            run_pdx({"export", src.string(), "--connect", "host=" + (dir / "no-server").string() + " dbname=x"}, "", env);
        EXPECT_EQ(connect.status, 1);
        EXPECT_EQ(connect.out, "");
        EXPECT_THAT(connect.err, HasSubstr("libpq.so.5"));
        EXPECT_THAT(connect.err, HasSubstr(c.reason));
        EXPECT_THAT(connect.err, HasSubstr("the package libpq5"));
        EXPECT_THAT(connect.err, HasSubstr("nothing was written"));

        const PdxResult describe = run_pdx({"describe", (src / "Items.DB").string()}, "", env);
        EXPECT_EQ(describe.status, 0) << describe.err;
        EXPECT_THAT(describe.out, HasSubstr("Name"));
        const fs::path csv = dir / ("csv" + std::to_string(++n));
        const PdxResult to_csv = run_pdx({"export", src.string(), "--csv", csv.string()}, "", env);
        EXPECT_EQ(to_csv.status, 0) << to_csv.err;
        EXPECT_TRUE(fs::exists(csv / "Items.csv"));
    }
}
