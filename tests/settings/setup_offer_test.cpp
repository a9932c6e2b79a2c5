// The start-up error box without a configuration: when it offers to run
// pdx setup, what the answer does, and when it stays the plain error display.
#include <gtest/gtest.h>

#include <functional>

#include "common/temp_dir.h"
#include "paradox/table_files.h"
#include "settings/setup_offer.h"
#include "platform/vcl/application.h"

namespace {

namespace fs = std::filesystem;

// Both outcomes are measured against this text: the offer must begin with it, and the plain error
// box must hold it and nothing more.
const char* const kReason =
    "The configuration table cannot be opened: no CONFIG.\n\nRun \"pdx setup\" to make the default configuration.";

struct Case {
    const char* name;
    std::function<void(const testsupport::TempDir&)> prepare;  // the home before the start
    // False hands over the path home/pdx, where no row puts a file; true hands over the built pdx,
    // which a yes really runs.
    bool pdx_there;
    int answer;                  // the button the user presses in the offer
    bool offered;                // the first box asks instead of only telling
    bool setup_failure_shown;    // a second box tells what pdx said
    // The value expected back from show_startup_failure; it is true in the rows where the set-up
    // ran and succeeded.
    bool start_again;
    const char* config_folder;   // where CONFIG must be afterwards, relative to the home; null: nowhere
};

// Names the alias PELMORA and makes its folder, but puts no table there. A row that needs
// something at CONFIG.db adds it afterwards.
void alias_file(const testsupport::TempDir& home, const std::string& pelmora) {
    home.write("config/pdxscribe/aliases.ini", "[PELMORA]\nPATH=" + (home / pelmora).string() + "\n");
    fs::create_directories(home / pelmora);
}

// A row without an offer still answers IDYES, so a yes returned from the plain error box is shown
// to start nothing. Where the set-up succeeds, the place differs: a fresh home gets the default
// folder under data, an alias without its table gets its own folder.
const Case kCases[] = {
    {"fresh home, yes: the set-up makes the configuration", [](const auto&) {}, true, IDYES, true, false, true,
     "data/pdxscribe/pelmora"},
    {"fresh home, no: nothing is made", [](const auto&) {}, true, IDNO, true, false, false, nullptr},
    {"fresh home, box closed: nothing is made", [](const auto&) {}, true, IDCANCEL, true, false, false, nullptr},
    {"alias without its table, yes: the table goes into the alias's folder",
     [](const auto& home) { alias_file(home, "mine"); }, true, IDYES, true, false, true, "mine"},
    {"no pdx beside the program: the plain error box", [](const auto&) {}, false, IDYES, false, false, false, nullptr},
    {"a configuration table that is there but broken is not the set-up's to mend",
     [](const auto& home) {
         alias_file(home, "mine");
         home.write("mine/CONFIG.db", "not a table");
     },
     true, IDYES, false, false, false, nullptr},
    {"a folder in the place of the configuration table: no offer",
     [](const auto& home) {
         alias_file(home, "mine");
         // The name is taken, but by a folder, so looking for the name alone and looking for a
         // file would give different results here.
         fs::create_directories(home / "mine" / "CONFIG.db");
     },
     true, IDYES, false, false, false, nullptr},
    {"an alias file that cannot be read: the plain error box",
     [](const auto& home) { home.write("config/pdxscribe/aliases.ini", "[PELMORA]\nno path here\n"); }, true, IDYES,
     false, false, false, nullptr},
    {"the set-up fails: what pdx said is shown and the program does not start again",
     [](const auto& home) { home.write("data", "a file where the data folder should be"); }, true, IDYES, true, true,
     false, nullptr},
};

TEST(SetupOffer, AnswersAndTheCasesWithoutAnOffer) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // Each row gets a new home, so a configuration made by one row cannot be found by the
        // next. It is declared before the variables that point into it and so is destroyed after
        // them.
        testsupport::TempDir home;
        testsupport::ScopedEnv named("PDXSCRIBE_ALIASES", "");
        // The alias files of the rows lie under config and the default table folder under data.
        // With HOME set too, the run stays within the temporary folder.
        testsupport::ScopedEnv config("XDG_CONFIG_HOME", (home / "config").string());
        testsupport::ScopedEnv data("XDG_DATA_HOME", (home / "data").string());
        testsupport::ScopedEnv user_home("HOME", home.path().string());
        c.prepare(home);

        std::vector<TMessageRequest> boxes;
        // The box is stored before the answer is chosen, so size() is 1 for the first box: that
        // one gets the row's answer, and a later one gets IDOK.
        Application->Presenter = [&](const TMessageRequest& r) {
            boxes.push_back(r);
            return boxes.size() == 1 ? c.answer : IDOK;
        };
        const fs::path pdx = c.pdx_there ? fs::path(PDX_BINARY) : home / "pdx";
        const bool again = show_startup_failure(EConfigUnavailable(kReason), pdx);
        // The presenter holds references to boxes and c, which end with this turn of the loop, so
        // it must be taken away before then.
        Application->Presenter = nullptr;

        EXPECT_EQ(again, c.start_again);
        // This must be an ASSERT: the checks below index boxes[0] and, after a failed set-up,
        // boxes[1].
        ASSERT_EQ(boxes.size(), c.setup_failure_shown ? 2u : 1u);
        // rfind with position 0 can match at the start alone, which makes it a test for a prefix.
        EXPECT_EQ(boxes[0].Text.rfind(kReason, 0), 0u) << boxes[0].Text;
        if (c.offered) {
            EXPECT_EQ(boxes[0].Flags, MB_YESNO | MB_ICONSTOP);
            EXPECT_NE(boxes[0].Text.find("Run it now?"), std::string::npos);
            EXPECT_NE(boxes[0].Text.find("pdx alias add NAME DIR"), std::string::npos) << boxes[0].Text;
        } else {
            EXPECT_EQ(boxes[0].Kind, TMessageKind::Error);
            EXPECT_EQ(boxes[0].Text, kReason);
        }
        if (c.setup_failure_shown) {
            EXPECT_EQ(boxes[1].Kind, TMessageKind::Error);
            EXPECT_NE(boxes[1].Text.find("pdx setup failed"), std::string::npos) << boxes[1].Text;
            // In the row that fails, data is a file where a folder is needed, so the text from pdx
            // has to name that path.
            EXPECT_NE(boxes[1].Text.find((home / "data").string()), std::string::npos) << boxes[1].Text;
        }
        if (c.config_folder) {
            EXPECT_NO_THROW(paradox::find_table_files(home / c.config_folder, "CONFIG"));
        } else if (c.offered) {
            // Reached after no, after a closed box and after the failed set-up, where the file
            // named data rules out any folder below it.
            EXPECT_FALSE(fs::exists(home / "data" / "pdxscribe" / "pelmora")) << "made without a yes";
        }
    }
}

// The reason names the user's folders, which may hold any character: the offer shows them as
// they are, whatever the ANSI code page (the tests run under 1252).
TEST(SetupOffer, TheOfferShowsTheReasonsCharactersAsTheyAre) {
    testsupport::TempDir home;
    testsupport::ScopedEnv named("PDXSCRIBE_ALIASES", "");
    testsupport::ScopedEnv config("XDG_CONFIG_HOME", (home / "config").string());
    testsupport::ScopedEnv data("XDG_DATA_HOME", (home / "data").string());
    testsupport::ScopedEnv user_home("HOME", home.path().string());
    // The code page 1252 has the u with the dots but no Cyrillic letters, so a detour through it
    // would spoil the second folder name while the first could still look right.
    const std::string reason = "The configuration table cannot be opened: see /home/Jürgen/Иван/aliases.ini.";
    std::vector<TMessageRequest> boxes;
    Application->Presenter = [&](const TMessageRequest& r) {
        boxes.push_back(r);
        return IDNO;
    };
    // The answer is no, so pdx is not run although the path given is the built one; the offer's
    // text is what counts.
    EXPECT_FALSE(show_startup_failure(EConfigUnavailable(reason), PDX_BINARY));
    Application->Presenter = nullptr;
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].Text.rfind(reason, 0), 0u) << boxes[0].Text;
}

}  // namespace
