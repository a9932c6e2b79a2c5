// pdxscribe: the entry point.
#include <unistd.h>

#include <QtGlobal>

#include <cstdio>
#include <cstring>
#include <string>

#include "forms/Unit1.h"
#include "forms/Unit1070.h"
#include "forms/Unit2.h"
#include "platform/rtl/codepage.h"
#include "settings/setup_offer.h"
#include "startup/display_check.h"

namespace {

// While Qt starts: its platform's complaints are kept, and a failure to start, which Qt would
// end with an abort, becomes one line and status 1. Anything else goes on as before.
QtMessageHandler previous_handler = nullptr;
std::string platform_complaint;

void starting_handler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    const bool from_platform = context.category && std::strncmp(context.category, "qt.qpa", 6) == 0;
    if (type == QtFatalMsg) {
        std::string problem = platform_complaint.empty() ? message.section(QLatin1Char('\n'), 0, 0).toStdString() : platform_complaint;
        std::fprintf(stderr, "%s\n", startup::no_display_message("pdxscribe", problem).c_str());
        std::fflush(stderr);
        ::_exit(1);
    }
    if (from_platform && type != QtDebugMsg && platform_complaint.empty()) {
        platform_complaint = message.toStdString();
        return;
    }
    if (previous_handler) previous_handler(type, context, message);
}

}  // namespace

int main(int argc, char** argv) {
    // The one request on the command line that is answered, for the package
    // tools and for users: the version, as pdx prints it. Anything else on the
    // command line is ignored.
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::puts("pdxscribe " PDXSCRIBE_VERSION);
        return 0;
    }
    if (const std::string problem = startup::display_problem(startup::DisplayEnvironment::of_process()); !problem.empty()) {
        std::fprintf(stderr, "%s\n", startup::no_display_message("pdxscribe", problem).c_str());
        return 1;
    }
    try {
        previous_handler = qInstallMessageHandler(starting_handler);
        Application->Initialize();
        qInstallMessageHandler(previous_handler);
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
