// The output folder of pdx listing --all, on its own: a folder that is not there yet is made
// whole, and what happens when another program makes it meanwhile.
#include "cli/listing_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/temp_dir.h"

namespace cli {
namespace {

namespace fs = std::filesystem;
using testsupport::TempDir;

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Sorted because a directory is iterated in no particular order, so the lists can be compared
// directly.
std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Stages three listings under two names into a folder whose parents are missing too. The inner
// block ends the ListingFolder's life before the disk is checked, so its destructor's clean-up is
// part of what is tested.
TEST(ListingFolder, ANewFolderAppearsOnlyAtCommitWithEveryListingAndTheLaterOfTwoOfOneName) {
    TempDir tmp;
    const std::string out = (tmp / "a/b/out").string();
    std::vector<ListingFolder::Staged> staged;
    {
        ListingFolder folder(out);
        auto stage = [&](const std::string& name, const std::string& text, bool first) {
            // commit() takes the staged entries as a list, so each result of stage() is kept here
            // in the order of staging; the later "one.txt" must win.
            staged.push_back({folder.stage(name, name, text, true, false, first), name, name});
        };
        stage("one.txt", "first one", true);
        stage("two.txt", "two", true);
        stage("one.txt", "second one", false);
        EXPECT_FALSE(fs::exists(out));  // nobody sees it half made
        EXPECT_EQ(folder.commit(staged, true), std::vector<std::string>());
    }
    EXPECT_EQ(names_in(out), (std::vector<std::string>{"one.txt", "two.txt"}));
    EXPECT_EQ(slurp(fs::path(out) / "one.txt"), "second one");
    // The parent holds nothing but the finished folder, so no temporary one stayed beside it.
    EXPECT_EQ(names_in(tmp / "a/b"), std::vector<std::string>{"out"});
}

// Both rounds start without the folder. Without overwrite the other program's mine.txt stays and
// commit() returns one message about it; with overwrite it is replaced silently. new.txt arrives
// in both rounds.
TEST(ListingFolder, AFolderAnotherProgramMakesMeanwhileTakesTheListingsAndKeepsItsOwnFiles) {
    TempDir tmp;
    const fs::path out = tmp / "out";
    for (const bool overwrite : {false, true}) {
        SCOPED_TRACE(overwrite);
        fs::remove_all(out);
        std::vector<std::string> messages;
        {
            ListingFolder folder(out.string());
            std::vector<ListingFolder::Staged> staged;
            for (const char* name : {"mine.txt", "new.txt"})
                staged.push_back({folder.stage(name, name, std::string("listing ") + name, overwrite, false, true), name, name});
            // Plays the other program: the folder must appear after staging and before commit(),
            // or the clash would not arise at commit.
            tmp.write("out/mine.txt", "mine");
            messages = folder.commit(staged, overwrite);
        }
        EXPECT_EQ(slurp(out / "new.txt"), "listing new.txt");
        if (overwrite) {
            EXPECT_TRUE(messages.empty());
            EXPECT_EQ(slurp(out / "mine.txt"), "listing mine.txt");
        } else {
            ASSERT_EQ(messages.size(), 1u);
            EXPECT_EQ(messages[0], "mine.txt: exists already (use --force to replace it)");
            EXPECT_EQ(slurp(out / "mine.txt"), "mine");
        }
        EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{"out"});  // no temporary folder left
    }
}

TEST(ListingFolder, ARunThatEndsWithoutCommittingLeavesNoFolderAndNoTemporaryOne) {
    TempDir tmp;
    {
        ListingFolder folder((tmp / "out").string());
        // Staged but not committed; leaving the block runs the destructor, which has to remove
        // whatever staging put on disk.
        folder.stage("x.txt", "x.txt", "x", false, false, true);
    }
    EXPECT_TRUE(names_in(tmp.path()).empty());
}

}  // namespace
}  // namespace cli
