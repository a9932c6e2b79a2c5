// The layer's tests run on Qt's off-screen platform, with the application
// object started once for the whole run.
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/vcl/application.h"

// Under the leak checker: fontconfig keeps caches that it never frees.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    testing::InitGoogleTest(&argc, argv);
    Application->Initialize();
    return RUN_ALL_TESTS();
}
