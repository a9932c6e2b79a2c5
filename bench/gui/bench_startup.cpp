// Time from process start to the main window shown, beside a bare Qt window.
//
// Each run starts a new process (this program, in a child mode) and waits for
// it to report that its window is shown and the message loop runs; the time
// includes exec, dynamic loading and Qt's start. Runs alternate between the
// two kinds so that both see the same machine.
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "paradox/create_table.h"
#include "platform/vcl/application.h"

int pdxscribe_main(int argc, char** argv);

namespace {

int g_report = -1;

void report_shown() {
    (void)!::write(g_report, "s", 1);
    ::_exit(0);
}

int child(const std::string& mode, int fd) {
    g_report = fd;
    static int argc = 1;
    static char name[] = "pdxscribe";
    static char* argv[] = {name, nullptr};
    QApplication qt(argc, argv);
    // Fires once the message loop runs, the window having been shown.
    QTimer::singleShot(0, [] { report_shown(); });
    if (mode == "app") return pdxscribe_main(argc, argv);
    QWidget w;
    w.resize(546, 295);
    w.show();
    return qt.exec();
}

double run_once(const char* self, const char* mode) {
    int fds[2];
    if (::pipe(fds) != 0) std::exit(1);
    const auto t0 = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        const std::string fd = std::to_string(fds[1]);
        ::execl(self, self, mode, fd.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(fds[1]);
    char c = 0;
    const bool ok = ::read(fds[0], &c, 1) == 1;
    const auto t1 = std::chrono::steady_clock::now();
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!ok) {
        std::fprintf(stderr, "the %s child did not show its window\n", mode);
        std::exit(1);
    }
    return std::chrono::duration<double, std::milli>(t1 - t0).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3) return child(argv[1], std::atoi(argv[2]));
    const int runs = argc == 2 ? std::atoi(argv[1]) : 20;
    if (!std::getenv("DISPLAY") && !std::getenv("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);

    // The configuration the program needs to start.
    const auto dir = std::filesystem::temp_directory_path() / ("pdxscribe-bench-startup-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir / "pelmora");
    paradox::NewTable config;
    config.fields.push_back({"SIDE_BAR_COLOR", 0x01, 32, false});
    config.records.push_back({std::string("clLime")});
    paradox::create_table(dir / "pelmora", "CONFIG", config);
    const auto ini = dir / "aliases.ini";
    std::FILE* f = std::fopen(ini.c_str(), "w");
    std::fprintf(f, "[PELMORA]\nPATH=%s\n", (dir / "pelmora").c_str());
    std::fclose(f);
    ::setenv("PDXSCRIBE_ALIASES", ini.c_str(), 1);

    std::vector<double> app, bare;
    run_once(argv[0], "app");  // warm the caches
    run_once(argv[0], "bare");
    for (int i = 0; i < runs; ++i) {
        app.push_back(run_once(argv[0], "app"));
        bare.push_back(run_once(argv[0], "bare"));
    }
    std::filesystem::remove_all(dir);
    const double a = median(app), b = median(bare);
    std::printf("platform: %s, %d runs each\n", std::getenv("QT_QPA_PLATFORM") ? std::getenv("QT_QPA_PLATFORM") : "default", runs);
    std::printf("start to main window shown: pdxscribe %.1f ms, bare Qt window %.1f ms (medians), ratio %.2f\n", a, b, a / b);
    return 0;
}
