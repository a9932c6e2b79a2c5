// Time from process start to the main window shown, beside a plain Qt program
// that makes the same windows with the same widgets, fonts and pictures (and
// none of the program's own work: no alias file, no configuration table), and
// beside a bare Qt window.
//
// Each run starts a new process (this program, in a child mode) and waits for
// it to report that its window is shown and the message loop runs; the time
// includes exec, dynamic loading and Qt's start. Runs alternate between the
// kinds so that all of them see the same machine.
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMainWindow>
#include <QMenuBar>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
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

QFont sans(int px) {
    QFont f("Liberation Sans");
    f.setPixelSize(px);
    return f;
}

QLabel* picture(QWidget* parent, const char* resource, int x, int y, int w, int h) {
    auto* l = new QLabel(parent);
    l->setPixmap(QPixmap(QString(":/pdxscribe/") + resource));
    l->setGeometry(x, y, w, h);
    return l;
}

QLabel* label(QWidget* parent, const char* text, int x, int y, int w, int h, int px = 11) {
    auto* l = new QLabel(text, parent);
    l->setFont(sans(px));
    l->setGeometry(x, y, w, h);
    return l;
}

// The program's three windows as plain Qt makes them: the main window shown, the two
// dialogs made and hidden, as the program makes them at its start.
struct PlainWindows {
    QMainWindow main;
    QDialog config, statements;
    PlainWindows() {
        main.setFont(sans(11));
        main.setWindowTitle("Main_Screen");
        main.setGeometry(224, 250, 546, 295);
        for (const char* item : {"Exit", "Create Statements", "Configuration"}) main.menuBar()->addAction(item);
        auto* central = new QWidget(&main);
        picture(central, "banner.bmp", 0, 0, 537, 241);
        main.setCentralWidget(central);

        config.setFont(sans(11));
        label(&config, "SIDEBAR COLOR", 184, 8, 151, 24, 19);
        label(&config, "Default is: clLime", 360, 264, 170, 20, 17);
        auto* panel = new QFrame(&config);
        panel->setGeometry(0, 0, 176, 305);
        picture(&config, "config_banner.bmp", 8, 192, 161, 105);
        auto* group = new QGroupBox("> EDITING RECORDS <", &config);
        group->setGeometry(8, 8, 161, 177);
        int top = 24;
        for (const char* b : {"Add", "Edit", "Delete", "Save", "Cancel", "Exit"}) {
            auto* button = new QPushButton(b, &config);
            button->setGeometry(16, top, 147, 25);
            top += 25;
        }
        (new QLineEdit("clLime", &config))->setGeometry(184, 32, 153, 21);
        auto* colours = new QComboBox(&config);
        for (int i = 0; i < 40; ++i) colours->addItem(QString("cl%1").arg(i));
        colours->setGeometry(184, 32, 153, 22);
        colours->hide();

        statements.setFont(sans(11));
        statements.setGeometry(8, 109, 1011, 605);
        auto* side = new QFrame(&statements);
        side->setGeometry(0, 0, 176, 569);
        (new QComboBox(&statements))->setGeometry(184, 24, 385, 21);
        label(&statements, "Databases", 184, 8, 100, 13);
        (new QComboBox(&statements))->setGeometry(600, 24, 385, 21);
        label(&statements, "Tables", 600, 8, 100, 13);
        auto* memo = new QPlainTextEdit("Memo1", &statements);
        QFont mono("Liberation Mono");
        mono.setPixelSize(11);
        memo->setFont(mono);
        memo->setGeometry(184, 56, 809, 505);
        (new QListWidget(&statements))->setGeometry(8, 152, 161, 409);
        picture(&statements, "banner.bmp", 8, 8, 161, 113);
        label(&statements, "Fields", 8, 136, 100, 13);
    }
};

int child(const std::string& mode, int fd) {
    g_report = fd;
    static int argc = 1;
    static char name[] = "pdxscribe";
    static char* argv[] = {name, nullptr};
    QApplication qt(argc, argv);
    // Fires once the message loop runs, the window having been shown.
    QTimer::singleShot(0, [] { report_shown(); });
    if (mode == "app") return pdxscribe_main(argc, argv);
    if (mode == "plain") {
        PlainWindows windows;
        windows.main.show();
        return qt.exec();
    }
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

    std::vector<double> app, plain, bare;
    run_once(argv[0], "app");  // warm the caches
    run_once(argv[0], "plain");
    run_once(argv[0], "bare");
    for (int i = 0; i < runs; ++i) {
        app.push_back(run_once(argv[0], "app"));
        plain.push_back(run_once(argv[0], "plain"));
        bare.push_back(run_once(argv[0], "bare"));
    }
    std::filesystem::remove_all(dir);
    const double a = median(app), p = median(plain), b = median(bare);
    std::printf("platform: %s, %d runs each\n", std::getenv("QT_QPA_PLATFORM") ? std::getenv("QT_QPA_PLATFORM") : "default", runs);
    std::printf("start to main window shown (medians): pdxscribe %.1f ms, plain Qt with the same windows %.1f ms, bare Qt window %.1f ms\n",
                a, p, b);
    std::printf("pdxscribe / plain: %.2f, pdxscribe / bare: %.2f\n", a / p, a / b);
    return 0;
}
