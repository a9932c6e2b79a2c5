#pragma once
// Runs a program, or a piece of this test, in a child process under the conditions a bad
// input needs: a file size limit (a full disk), another user (a file root could read), a
// time limit (an input that would make the program wait forever).
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace reliability {

struct ChildLimits {
    std::vector<std::string> env;        // NAME=value, set in the child (PDXSCRIBE_ALIASES is unset first)
    std::optional<long> file_size;       // RLIMIT_FSIZE in bytes; SIGXFSZ is ignored, so writes fail with EFBIG
    bool as_nobody = false;              // run as uid and gid 65534 (only possible as root)
    std::string cwd;                     // folder to run in; empty: the test's own
    int timeout_seconds = 30;            // killed after this long
};

struct ChildResult {
    int status = -1;         // exit status; -1 when killed by a signal
    bool timed_out = false;  // killed after timeout_seconds
    std::string out, err;
};

// Runs argv[0] with the arguments that follow, standard input from `stdin_text`.
ChildResult run_program(const std::vector<std::string>& argv, const ChildLimits& limits, const std::string& stdin_text = "");

// A program started and not waited for yet, so that a test can interrupt it.
struct RunningProgram {
    int pid = -1;
    int out = -1, err = -1;
};
RunningProgram start_program(const std::vector<std::string>& argv, const ChildLimits& limits,
                             const std::string& stdin_text = "");
// Waits for it (killing it after limits.timeout_seconds) and gives what it did.
ChildResult finish_program(const RunningProgram& running, const ChildLimits& limits);

// Runs `body` in a forked child. Status 0 when it returns; 1 when it throws, with what() on err.
ChildResult run_function(const std::function<void()>& body, const ChildLimits& limits);

// Whether this process may run children as another user (it is root and setuid works).
bool can_switch_user();

}  // namespace reliability
