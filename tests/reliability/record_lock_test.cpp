// Two programs editing the one setting: the record's lock lets one edit at a time, and a
// holder that dies lets go of it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "paradox/create_table.h"
#include "paradox/header.h"
#include "platform/bde/table.h"
#include "platform/rtl/exception.h"
#include "scene.h"

namespace reliability {
namespace {

paradox::NewTable setting_table() {
    paradox::NewTable t;
    t.fields = {{"SIDE_BAR_COLOR", paradox::kAlpha, 32, false}};
    t.records = {{"clLime"}};
    return t;
}

std::unique_ptr<TTable> open_setting(const Scene& s) {
    auto t = std::make_unique<TTable>();
    t->DatabaseName = s.at("db");
    t->TableName = "CONFIG";
    t->Active = true;
    return t;
}

// A second program: takes the edit, says so on `ready`, then on a byte from `go` saves
// `colour` (or, given "", never goes on and waits to be killed).
pid_t other_program_editing(const Scene& s, const std::string& colour, int& ready, int& go) {
    int r[2], g[2];
    if (::pipe(r) != 0 || ::pipe(g) != 0) return -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(r[0]);
        ::close(g[1]);
        try {
            auto t = open_setting(s);
            t->Edit();
            char c = 1;
            if (::write(r[1], &c, 1) != 1) ::_exit(3);
            if (::read(g[0], &c, 1) != 1 || colour.empty()) ::_exit(4);
            t->SetFieldText("SIDE_BAR_COLOR", colour);
            t->Post();
        } catch (...) {
            ::_exit(1);
        }
        ::_exit(0);
    }
    ::close(r[1]);
    ::close(g[0]);
    ready = r[0];
    go = g[1];
    return pid;
}

std::string edit_refusal(TTable& t) {
    try {
        t.Edit();
        return "";
    } catch (const Exception& e) {
        return e.Message;
    }
}

TEST(RecordLock, ASecondProgramsEditIsRefusedUntilTheFirstSavesAndNothingIsOverwritten) {
    Scene s;
    s.table("db", setting_table());
    auto mine = open_setting(s);
    int ready = -1, go = -1;
    const pid_t other = other_program_editing(s, "clGreen", ready, go);
    ASSERT_GT(other, 0);
    char c = 0;
    ASSERT_EQ(::read(ready, &c, 1), 1);

    const std::string refusal = edit_refusal(*mine);
    EXPECT_NE(refusal.find("CONFIG.DB: the record is being edited elsewhere"), std::string::npos) << refusal;
    EXPECT_EQ(mine->State(), dsBrowse);
    EXPECT_THROW(mine->SetFieldText("SIDE_BAR_COLOR", "clNavy"), Exception);

    ASSERT_EQ(::write(go, &c, 1), 1);
    int status = 0;
    ::waitpid(other, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // Now the edit is ours, and it starts from what the other program saved.
    EXPECT_EQ(edit_refusal(*mine), "");
    EXPECT_EQ(mine->FieldByName("SIDE_BAR_COLOR")->AsString(), "clGreen");
    mine->Cancel();
    EXPECT_EQ(open_setting(s)->FieldByName("SIDE_BAR_COLOR")->AsString(), "clGreen");
    ::close(ready);
    ::close(go);
}

TEST(RecordLock, ItIsFreedByCancelCloseAndTheDeathOfItsHolder) {
    Scene s;
    s.table("db", setting_table());
    auto mine = open_setting(s);
    auto second = open_setting(s);  // another open table in the same program counts as elsewhere
    ASSERT_EQ(edit_refusal(*mine), "");
    EXPECT_NE(edit_refusal(*second), "");
    mine->Cancel();
    ASSERT_EQ(edit_refusal(*second), "");
    second->Active = false;
    ASSERT_EQ(edit_refusal(*mine), "");
    mine->Active = false;

    int ready = -1, go = -1;
    const pid_t other = other_program_editing(s, "", ready, go);
    ASSERT_GT(other, 0);
    char c = 0;
    ASSERT_EQ(::read(ready, &c, 1), 1);
    mine->Active = true;
    EXPECT_NE(edit_refusal(*mine), "");
    ::kill(other, SIGKILL);
    ::waitpid(other, nullptr, 0);
    EXPECT_EQ(edit_refusal(*mine), "");
    ::close(ready);
    ::close(go);
}

}  // namespace
}  // namespace reliability
