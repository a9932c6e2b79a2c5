// pdxscribe with no display to open its windows on: one line that says what was tried and how
// to start it, status 1, and no abort from the toolkit.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>

#include "common/temp_dir.h"
#include "startup/display_check.h"

namespace {

using testsupport::TempDir;

// Filled by run_pdxscribe. An abort, signal 6, would show as 134, so it cannot be taken for the
// expected status 1.
struct Started {
    int status = -1;  // the exit status, or 128 + the signal that ended it
    std::string err;
};

// Runs the program through the shell, waits for its end and reads its error output back from a
// file in dir. The next run with the same dir overwrites that file.
Started run_pdxscribe(const std::string& env, const TempDir& dir) {
    const std::string err = (dir / "err").string();
    // The variables are removed first and env is added after, so a case can bring one of them
    // back. The text goes to the shell unquoted: env may hold several assignments parted by
    // spaces, but no value and no path may contain a space.
    const std::string cmd = "env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM HOME=" + dir.path().string() + " " + env +
                            " " PDXSCRIBE_BINARY " </dev/null >/dev/null 2>" + err;
    // With exec the shell gives its process to the command, so the wait status describes the
    // program itself, and a signal that ends it is seen as one.
    const int rc = std::system(("exec " + cmd).c_str());
    Started r;
    r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : 128 + WTERMSIG(rc);
    std::ifstream in(err);
    r.err.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return r;
}

TEST(NoDisplay, TheStartSaysWhatWasTriedInOneLineAndEndsWithStatusOne) {
    TempDir dir;
    struct Case {
        std::string env;
        std::string tried;  // a part of the line
    };
    // The second row takes a display number from 900 to 989, unlikely to be in use: process 1234
    // gives 1234 % 90 = 64 and so :964.
    const Case cases[] = {
        {"", "DISPLAY is not set and WAYLAND_DISPLAY is not set either"},
        {"DISPLAY=:" + std::to_string(900 + ::getpid() % 90), "does not answer"},
        {"DISPLAY=nonsense", "DISPLAY"},
        {"QT_QPA_PLATFORM=xcb", "QT_QPA_PLATFORM=xcb: DISPLAY is not set"},
        {"QT_QPA_PLATFORM=wayland WAYLAND_DISPLAY=absent XDG_RUNTIME_DIR=" + dir.path().string(),
         "the Wayland display absent (WAYLAND_DISPLAY) does not answer"},
        // A platform the check does not judge fails in the toolkit itself: still one line, no abort.
        {"QT_QPA_PLATFORM=nosuchplatform", "nosuchplatform"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.env);
        const Started r = run_pdxscribe(c.env, dir);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err.rfind("pdxscribe: cannot open its windows: ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find(c.tried), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("from a desktop session"), std::string::npos) << r.err;
        // The first line break must be the last character, which makes the output one complete
        // line. Empty output would pass here, since npos equals 0 - 1, but it fails the prefix
        // check above.
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
        // The word belongs to Qt's own message about a platform plugin that does not start; it
        // must not reach the user.
        EXPECT_EQ(r.err.find("Reinstalling"), std::string::npos) << r.err;
    }
}

// A socket that takes connections, as a display server's does.
class Listening {
public:
    // After listen the kernel completes connections by itself, up to the backlog, so a check that
    // merely connects gets its answer without any accept here.
    explicit Listening(const std::string& path) {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        // The address starts as zeros and the last byte is left alone, so the path stays
        // terminated. It has to fit into sun_path, or the socket would be bound under a shortened
        // name.
        std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << std::strerror(errno);
        EXPECT_EQ(::listen(fd_, 4), 0);
    }
    ~Listening() { ::close(fd_); }

private:
    int fd_ = -1;
};

TEST(NoDisplay, ADisplayThatAnswersOrAPlatformWithoutOneIsNoProblem) {
    TempDir dir;
    // The X display is given as a socket path followed by :0, the Wayland one as a name within the
    // runtime folder or as an absolute path, which needs no runtime folder.
    const std::string x_socket = (dir / "X0").string(), wayland_socket = (dir / "wayland-9").string();
    Listening x(x_socket), wayland(wayland_socket);
    using startup::DisplayEnvironment;
    const std::string runtime = dir.path().string();
    // The values are platform, X display, Wayland display and runtime folder; the bool says that
    // no problem is expected. In the fourth row wayland-8 does not exist, but X answers, and one
    // of the listed platforms is enough.
    const std::pair<DisplayEnvironment, bool> cases[] = {
        {{std::nullopt, x_socket + ":0", std::nullopt, std::nullopt}, true},
        {{std::nullopt, std::nullopt, "wayland-9", runtime}, true},
        {{std::nullopt, std::nullopt, wayland_socket, std::nullopt}, true},
        {{"wayland;xcb", x_socket + ":0", "wayland-8", runtime}, true},
        {{"offscreen", std::nullopt, std::nullopt, std::nullopt}, true},
        {{"xcb", std::nullopt, "wayland-9", runtime}, false},  // asked for X only
        {{"wayland", x_socket + ":0", std::nullopt, runtime}, false},
        {{std::nullopt, std::nullopt, "wayland-8", runtime}, false},
    };
    for (const auto& [env, fine] : cases) {
        SCOPED_TRACE(env.qt_platform.value_or("-") + " " + env.x_display.value_or("-") + " " + env.wayland_display.value_or("-"));
        EXPECT_EQ(startup::display_problem(env).empty(), fine) << startup::display_problem(env);
    }
}

}  // namespace
