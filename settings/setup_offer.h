#pragma once
// The start-up error box when the configuration table cannot be opened.
//
// When the default configuration has not been made yet (the alias PELMORA is
// unknown, or its folder holds no CONFIG table) and the companion program pdx
// is there to make it, the box asks whether to run `pdx setup` now. In every
// other case it is the plain error display.
#include <filesystem>

#include "settings/sidebar_color.h"

// Shows the box for `e`. `pdx` is the companion program to run. Returns true
// when the user chose to run the set-up and it succeeded: the program is then
// to start again. A failed set-up is shown in a second error box with what
// pdx said, and the result is false.
bool show_startup_failure(const EConfigUnavailable& e, const std::filesystem::path& pdx);

// The program `name` installed beside the running one (in the same folder).
std::filesystem::path companion_program(const char* name);
