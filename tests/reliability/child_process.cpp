/*
 * Forks a child that runs a program or a function under the given limits, then collects its exit
 * status and output. Output goes to memory files instead of pipes, so a child cannot block on a
 * full pipe and the parent reads after it has ended. A started program must be finished once: that
 * reaps the child and closes its descriptors. Status 125 means the limits could not be set, 127
 * that the program could not be run.
 */
#include "child_process.h"

#include <grp.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <thread>

namespace reliability {
namespace {

int memory_file(const char* name, const std::string& text = "") {
    // Filling the file moves its offset to the end, and a child shares that offset, so it is
    // rewound before use.
    const int fd = ::memfd_create(name, 0);
    if (fd < 0) throw std::runtime_error(std::string("memfd_create: ") + std::strerror(errno));
    if (!text.empty() && ::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
        throw std::runtime_error("cannot fill a memory file");
    ::lseek(fd, 0, SEEK_SET);
    return fd;
}

// Rewinds first, because the child's writes moved the shared offset to the end. It closes fd, so
// it works once per file.
std::string contents(int fd) {
    std::string s;
    char buf[4096];
    ::lseek(fd, 0, SEEK_SET);
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) s.append(buf, static_cast<size_t>(n));
    ::close(fd);
    return s;
}

// A single write may take only part of the text. A failure is dropped, as there is nowhere left to
// report it.
void write_all(int fd, const std::string& s) {
    size_t done = 0;
    while (done < s.size()) {
        const ssize_t n = ::write(fd, s.data() + done, s.size() - done);
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

// In the child: everything ChildLimits asks for. Returns false (with a reason on stderr) when
// something cannot be set, and the child then ends with status 125.
bool apply(const ChildLimits& limits) {
    ::unsetenv("PDXSCRIBE_ALIASES");
    for (const std::string& kv : limits.env) {
        // Only the first '=' separates: "A=b=c" sets A to "b=c".
        const auto eq = kv.find('=');
        ::setenv(kv.substr(0, eq).c_str(), kv.substr(eq + 1).c_str(), 1);
    }
    if (!limits.cwd.empty() && ::chdir(limits.cwd.c_str()) != 0) return write_all(2, "chdir failed\n"), false;
    // An ignored signal stays ignored across execv, so this reaches the program too.
    if (limits.file_size) {
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit r{static_cast<rlim_t>(*limits.file_size), static_cast<rlim_t>(*limits.file_size)};
        if (::setrlimit(RLIMIT_FSIZE, &r) != 0) return write_all(2, "setrlimit failed\n"), false;
    }
    if (limits.as_nobody) {
        // The order matters: after setuid the process is no longer root and could not change its
        // groups. For the same reason this step comes last.
        if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)
            return write_all(2, "cannot become uid 65534\n"), false;
    }
    return true;
}

ChildResult wait_for(pid_t pid, int out, int err, const ChildLimits& limits) {
    ChildResult r;
    int wstatus = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limits.timeout_seconds);
    while (true) {
        // Does not block, so the deadline is checked about every 5 ms.
        const pid_t done = ::waitpid(pid, &wstatus, WNOHANG);
        if (done == pid) break;
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &wstatus, 0);
            r.timed_out = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // A child killed at the deadline has no exit status either and gives -1.
    r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    r.out = contents(out);
    r.err = contents(err);
    return r;
}

}  // namespace

RunningProgram start_program(const std::vector<std::string>& argv, const ChildLimits& limits, const std::string& stdin_text) {
    const int in = memory_file("stdin", stdin_text), out = memory_file("stdout"), err = memory_file("stderr");
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
    if (pid == 0) {
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(err, 2);
        // The descriptors are already redirected, so a reason from apply lands in the captured
        // stderr. _exit skips the exit handlers inherited from the test.
        if (!apply(limits)) ::_exit(125);
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        // Reached only when execv fails, since on success it does not return.
        write_all(2, std::string("cannot run ") + argv[0] + ": " + std::strerror(errno) + "\n");
        ::_exit(127);
    }
    ::close(in);
    return {pid, out, err};
}

ChildResult finish_program(const RunningProgram& running, const ChildLimits& limits) {
    return wait_for(running.pid, running.out, running.err, limits);
}

ChildResult run_program(const std::vector<std::string>& argv, const ChildLimits& limits, const std::string& stdin_text) {
    return finish_program(start_program(argv, limits, stdin_text), limits);
}

// Standard output and error are not redirected here: only the exception's text reaches `err`, and
// `out` stays empty.
ChildResult run_function(const std::function<void()>& body, const ChildLimits& limits) {
    const int out = memory_file("stdout"), err = memory_file("stderr");
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
    if (pid == 0) {
        if (!apply(limits)) ::_exit(125);
        try {
            body();
        } catch (const std::exception& e) {
            write_all(err, e.what());
            ::_exit(1);
        } catch (...) {
            write_all(err, "an exception that is no std::exception");
            ::_exit(2);
        }
        ::_exit(0);
    }
    return wait_for(pid, out, err, limits);
}

bool can_switch_user() {
    if (::geteuid() != 0) return false;
    ChildLimits nobody;
    nobody.as_nobody = true;
    // Being root is not enough where the right to switch is withheld, so it is tried in a child,
    // leaving this process as it was.
    return run_function([] {}, nobody).status == 0;
}

}  // namespace reliability
