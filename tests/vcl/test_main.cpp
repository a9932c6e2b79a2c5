// The layer's tests run on Qt's off-screen platform, with the application
// object started once for the whole run.
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/vcl/application.h"

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    testing::InitGoogleTest(&argc, argv);
    Application->Initialize();
    return RUN_ALL_TESTS();
}
