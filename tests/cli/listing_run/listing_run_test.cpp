// The listing the generator writes for a structure builds on this engine and, run, creates
// that table.
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "bde/pxlib_reader.h"
#include "cli/definition_json.h"
#include "common/temp_dir.h"
#include "create_tables.h"

namespace fs = std::filesystem;

namespace {

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Runs in a folder for the life of the object.
class InFolder {
public:
    explicit InFolder(const fs::path& dir) : old_(fs::current_path()) { fs::current_path(dir); }
    ~InFolder() { fs::current_path(old_); }

private:
    fs::path old_;
};

TEST(ListingRun, TheGeneratedMethodCreatesTheTableItDescribes) {
    testsupport::TempDir dir;
    dir.write("aliases.ini", "");
    testsupport::ScopedEnv aliases("PDXSCRIBE_ALIASES", (dir / "aliases.ini").string());
    const cli::Definition def =
        cli::parse_definition(slurp(fs::path(PDXSCRIBE_SOURCE_DIR) / "tests/cli/listing_run/stock.json"));
    // A listing writes no line for an index without options (here ByPriceWeight).
    std::vector<TIndexDef> listed;
    for (const TIndexDef& x : def.indexes)
        if (x.Options.Bits() != 0) listed.push_back(x);
    ASSERT_LT(listed.size(), def.indexes.size());
    InFolder here(dir.path());

    // Twice, as a user would for two folders: the method replaces its session alias each time.
    for (const std::string run : {"first", "second"}) {
        SCOPED_TRACE(run);
        // The listing's folder, which on this system is one name with backslashes in it.
        const std::string folder = "C:\\MYDATA\\KV-DB\\MELKANT4\\DB\\" + run + "\\";
        fs::create_directory(dir / folder);
        TTable table;
        TDirectoryField field{run};
        TCreate_Tables form;
        form.Table1 = &table;
        form.fld_directory = &field;
        form.create_stock_table(&form);

        TTable made;
        made.DatabaseName = (dir / folder).string();
        made.TableName = "Stock";
        made.Active = true;
        EXPECT_EQ(made.FieldDefs->Items(), def.fields);
        EXPECT_EQ(made.IndexDefs->Items(), listed);
        const auto px = pxcheck::read_with_pxlib(dir / folder / "Stock.DB", dir / folder / "Stock.PX");
        EXPECT_TRUE(px.opened && px.index_ok && px.rows_ok);
    }
}

}  // namespace
