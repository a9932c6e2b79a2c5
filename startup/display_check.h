#pragma once
// Whether the windows have somewhere to appear, asked before the toolkit starts: a toolkit
// that finds no display ends the process with an abort and advice that does not fit.
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace startup {

// The environment the answer depends on, as the process has it (a test passes its own).
struct DisplayEnvironment {
    std::optional<std::string> qt_platform;      // QT_QPA_PLATFORM
    std::optional<std::string> x_display;        // DISPLAY
    std::optional<std::string> wayland_display;  // WAYLAND_DISPLAY
    std::optional<std::string> runtime_dir;      // XDG_RUNTIME_DIR

    static DisplayEnvironment of_process();
};

// Header only: the entry point is built into more than one program.

namespace detail {

inline std::optional<std::string> env_value(const char* name) {
    const char* v = std::getenv(name);
    if (!v || !*v) return std::nullopt;
    return std::string(v);
}

// Connects a stream socket to the address within the time limit; "" on success, else why not.
inline std::string try_connect(const sockaddr* addr, socklen_t len, int family) {
    const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return std::strerror(errno);
    std::string why;
    if (::connect(fd, addr, len) != 0) {
        if (errno == EINPROGRESS) {
            pollfd p{fd, POLLOUT, 0};
            const int n = ::poll(&p, 1, 3000);
            int err = 0;
            socklen_t err_len = sizeof err;
            if (n == 0)
                why = "no answer within 3 seconds";
            else if (n < 0 || ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &err_len) != 0)
                why = std::strerror(errno);
            else if (err != 0)
                why = std::strerror(err);
        } else {
            why = std::strerror(errno);
        }
    }
    ::close(fd);
    return why;
}

inline std::string connect_unix(const std::string& path, bool abstract) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::size_t offset = abstract ? 1 : 0;
    if (path.size() + offset >= sizeof addr.sun_path) return "the socket's name is too long";
    std::memcpy(addr.sun_path + offset, path.data(), path.size());
    const socklen_t len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + path.size() + (abstract ? 0 : 1));
    return try_connect(reinterpret_cast<const sockaddr*>(&addr), len, AF_UNIX);
}

// "" when the X server of `display` ([host]:number[.screen]) takes a connection.
inline std::string x_display_problem(const std::string& display) {
    const std::size_t colon = display.rfind(':');
    if (colon == std::string::npos) return "it is no display name (HOST:NUMBER)";
    const std::string host = display.substr(0, colon);
    std::string number = display.substr(colon + 1);
    if (const std::size_t dot = number.find('.'); dot != std::string::npos) number.resize(dot);
    if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos || number.size() > 5)
        return "it is no display name (HOST:NUMBER)";
    if (host.empty() || host == "unix" || host.front() == '/') {
        // A full socket path (as some launchers give) or the usual local socket, which Linux
        // also has under an abstract name.
        const std::string path = host.size() > 1 && host.front() == '/' ? display.substr(0, colon) : "/tmp/.X11-unix/X" + number;
        const std::string abstract_why = connect_unix(path, true);
        if (abstract_why.empty()) return "";
        const std::string why = connect_unix(path, false);
        return why.empty() ? "" : path + ": " + why;
    }
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const std::string port = std::to_string(6000 + std::stoi(number));
    if (const int rc = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found); rc != 0)
        return host + ": " + ::gai_strerror(rc);
    std::string why = "no address";
    for (addrinfo* a = found; a; a = a->ai_next) {
        why = try_connect(a->ai_addr, a->ai_addrlen, a->ai_family);
        if (why.empty()) break;
    }
    ::freeaddrinfo(found);
    return why.empty() ? "" : host + " port " + port + ": " + why;
}

inline std::string wayland_display_problem(const std::string& display, const std::optional<std::string>& runtime_dir) {
    std::string path = display;
    if (path.front() != '/') {
        if (!runtime_dir) return "XDG_RUNTIME_DIR is not set";
        path = *runtime_dir + "/" + display;
    }
    const std::string why = connect_unix(path, false);
    return why.empty() ? "" : path + ": " + why;
}

inline std::vector<std::string> split(const std::string& text, char by) {
    std::vector<std::string> out;
    std::size_t at = 0;
    for (;;) {
        const std::size_t end = text.find(by, at);
        out.push_back(text.substr(at, end - at));
        if (end == std::string::npos) return out;
        at = end + 1;
    }
}

}  // namespace detail

inline DisplayEnvironment DisplayEnvironment::of_process() {
    return {detail::env_value("QT_QPA_PLATFORM"), detail::env_value("DISPLAY"), detail::env_value("WAYLAND_DISPLAY"), detail::env_value("XDG_RUNTIME_DIR")};
}

// Empty when a display that the toolkit will use answers, or when the platform the
// environment asks for is one that needs none (offscreen, vnc, a frame buffer, ...). Otherwise
// the reason, saying what was tried: "DISPLAY is not set and WAYLAND_DISPLAY is not set either", or
// "the X display :5 (DISPLAY) does not answer: ...". Only connects to the displays' sockets;
// a display given as a host and number is tried over TCP with a short time limit.
inline std::string display_problem(const DisplayEnvironment& env) {
    bool want_x = true, want_wayland = env.wayland_display.has_value();
    std::string asked;
    if (env.qt_platform) {
        want_x = want_wayland = false;
        for (const std::string& entry : detail::split(*env.qt_platform, ';')) {
            const std::string name = entry.substr(0, entry.find(':'));
            if (name == "xcb")
                want_x = true;
            else if (name.rfind("wayland", 0) == 0)
                want_wayland = true;
            else if (!name.empty())
                return "";  // a platform that needs no display server, or one this cannot judge
        }
        if (!want_x && !want_wayland) return "";
        asked = "QT_QPA_PLATFORM=" + *env.qt_platform + ": ";
    }
    std::vector<std::string> tried;
    if (want_x) {
        if (!env.x_display) {
            tried.push_back("DISPLAY is not set");
        } else {
            const std::string why = detail::x_display_problem(*env.x_display);
            if (why.empty()) return "";
            tried.push_back("the X display " + *env.x_display + " (DISPLAY) does not answer: " + why);
        }
    }
    if (want_wayland) {
        if (!env.wayland_display) {
            tried.push_back("WAYLAND_DISPLAY is not set");
        } else {
            const std::string why = detail::wayland_display_problem(*env.wayland_display, env.runtime_dir);
            if (why.empty()) return "";
            tried.push_back("the Wayland display " + *env.wayland_display + " (WAYLAND_DISPLAY) does not answer: " + why);
        }
    } else if (!env.qt_platform) {
        tried.push_back("WAYLAND_DISPLAY is not set either");
    }
    std::string out = asked;
    for (std::size_t i = 0; i < tried.size(); ++i) out += (i == 0 ? "" : (i + 1 == tried.size() ? " and " : ", ")) + tried[i];
    return out;
}

// The one line the program prints for a problem display_problem gave (or the toolkit's own
// reason when it fails to start all the same).
inline std::string no_display_message(const std::string& program, const std::string& problem) {
    return program + ": cannot open its windows: " + problem + "; start " + program +
           " from a desktop session, or over SSH with X forwarding (ssh -X)";
}

}  // namespace startup
