#pragma once
// Runs the whole program in a child process, on the off-screen platform, with
// every message box answered and recorded, and gives back what happened.
#include <functional>
#include <string>
#include <vector>

#include "common/temp_dir.h"
#include "platform/vcl/all.h"

int pdxscribe_main(int argc, char** argv);

namespace apptest {

struct Box {
    std::string text, caption;
    int flags = 0;
    bool error = false;
};

struct Run {
    int exit_code = -1;           // what the entry point returned (-1: it never did)
    std::vector<Box> boxes;       // every message box and error display, in order
    std::vector<std::string> notes;  // what the scenario recorded with note()
};

// The Qt platform the program runs on: off-screen unless changed (the
// screenshot tool runs it on the X server).
extern const char* platform;

// A user's pick of an entry in a drop-down list (a colour chooser too): the
// entry is chosen and the list raises its change event, as a click does.
void pick(TCustomComboBox* box, const AnsiString& entry);

// Records a line for the parent (only inside a scenario).
void note(const std::string& line);

// Runs the program in a child: `on_start` runs once the message loop runs
// (from a timer, with Main_Screen shown), `on_modal` each time a form is shown
// modally (it must close it). Both run inside the application's dispatch.
Run run_program(const std::function<void()>& on_start, const std::function<void(TForm*)>& on_modal = {},
                int seconds = 60);

// A folder with an alias file: PELMORA holding CONFIG.db with SIDE_BAR_COLOR = color
// (no CONFIG.db when color is null), and further aliases added with add_alias.
struct Fixture {
    explicit Fixture(const char* color = "clLime");
    void add_alias(const std::string& name, const std::filesystem::path& dir);
    std::filesystem::path pelmora() const { return dir / "pelmora"; }
    testsupport::TempDir dir;
    std::string aliases;
    testsupport::ScopedEnv env;
    void write_aliases();
};

// Makes CONFIG.db in dir with one Alpha field of that name and one record.
void make_config(const std::filesystem::path& dir, const std::string& value, const std::string& field = "SIDE_BAR_COLOR");

}  // namespace apptest
