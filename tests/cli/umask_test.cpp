// Regression: created tables, listing --all files, the alias file and set-up's tables were
// 0644 whatever the umask, while -o files followed it. Every file and folder pdx makes now
// follows the umask the same way.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "common/temp_dir.h"
#include "run_pdx.h"

namespace fs = std::filesystem;

namespace {

using testsupport::TempDir;

// Runs the pdx commands that make files or folders under two umasks and checks the permission bits
// of what they leave. The runs build on each other: create makes the table that both listing runs
// read, and the checks come after all of them. mode_of reads the bits with lstat, so a symbolic
// link would be judged itself and not its target.
mode_t mode_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    // Drops the file type bits, leaving permissions with setuid, setgid and sticky.
    return st.st_mode & 07777;
}

TEST(Umask, EveryFileAndFolderPdxMakesFollowsIt) {
    // 002 should give files 0664 and folders 0775; 077 should give 0600 and 0700. A fixed 0644
    // fails both.
    for (const mode_t mask : {mode_t{002}, mode_t{077}}) {
        SCOPED_TRACE(mask);
        TempDir dir;
        char prefix[64];
        // A shell command placed before the assignments, so the umask holds for pdx and not for
        // the test program.
        std::snprintf(prefix, sizeof prefix, "umask %03o;", static_cast<unsigned>(mask));
        const std::string env = std::string(prefix) + " HOME=" + dir.path().string() + " XDG_CONFIG_HOME=" +
                                (dir / "cfg").string() + " XDG_DATA_HOME=" + (dir / "data").string() + " PDXSCRIBE_ALIASES=";
        dir.write("t.json", R"({"table": "T", "fields": [{"name": "A", "type": "ftInteger", "required": true},
            {"name": "B", "type": "ftString", "size": 5}],
          "indexes": [{"name": "", "fields": "A", "options": ["ixPrimary", "ixUnique"]},
                      {"name": "ByB", "fields": "B", "options": ["ixCaseInsensitive"]}]})");
        fs::create_directories(dir / "tables");
        fs::create_directories(dir / "mine");
        const std::vector<std::vector<std::string>> runs = {
            {"create", "--definition", (dir / "t.json").string(), (dir / "tables").string()},
            {"listing", (dir / "tables" / "T.DB").string(), "-o", (dir / "T.txt").string()},
            {"listing", "--all", (dir / "tables").string(), "-o", (dir / "out").string()},
            {"setup"},
            {"alias", "add", "MINE", (dir / "mine").string()},
        };
        for (const auto& args : runs) {
            const PdxResult r = run_pdx(args, "", env);
            // Stops at the first failure, as later runs and checks need its files.
            ASSERT_EQ(r.status, 0) << args.front() << ": " << r.err;
        }
        std::vector<fs::path> files = {dir / "T.txt", dir / "cfg" / "pdxscribe" / "aliases.ini"};
        // "tables" and "mine" are left out because the test made them under its own umask.
        std::vector<fs::path> folders = {dir / "out", dir / "cfg" / "pdxscribe", dir / "data" / "pdxscribe" / "demo"};
        for (const fs::path& d : {dir / "tables", dir / "out", dir / "data" / "pdxscribe" / "pelmora", dir / "data" / "pdxscribe" / "demo"})
            for (const auto& e : fs::directory_iterator(d)) files.push_back(e.path());
        // Guards against folders with too few files, where the mode checks would pass with little
        // to look at.
        EXPECT_GE(files.size(), 12u);
        for (const fs::path& f : files) EXPECT_EQ(mode_of(f), 0666 & ~mask) << f;
        for (const fs::path& f : folders) EXPECT_EQ(mode_of(f), 0777 & ~mask) << f;
    }
}

}  // namespace
