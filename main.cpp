// pdxscribe: the entry point.
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "forms/Unit1.h"
#include "forms/Unit1070.h"
#include "forms/Unit2.h"
#include "platform/rtl/codepage.h"
#include "settings/setup_offer.h"

int main(int argc, char** argv) {
    // The one request on the command line that is answered, for the package
    // tools and for users: the version, as pdx prints it. Anything else on the
    // command line is ignored.
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::puts("pdxscribe " PDXSCRIBE_VERSION);
        return 0;
    }
    try {
        Application->Initialize();
        rtl::check_ansi_codepage();
        Application->CreateForm(Main_Screen);
        Application->CreateForm(Configuration);
        Application->CreateForm(Create_Statements);
        Application->Run();
    } catch (EConfigUnavailable& exception) {
        // No configuration yet: the error box may offer to make it with pdx, and
        // once it is made the program starts again from the beginning.
        if (show_startup_failure(exception, companion_program("pdx"))) ::execv("/proc/self/exe", argv);
    } catch (Exception& exception) {
        Application->ShowException(exception);
    } catch (...) {
        try {
            throw Exception("");
        } catch (Exception& exception) {
            Application->ShowException(exception);
        }
    }
    return 0;
}
