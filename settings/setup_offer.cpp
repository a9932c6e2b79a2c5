#include "settings/setup_offer.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "paradox/error.h"
#include "paradox/table_files.h"
#include "platform/bde/aliases.h"
#include "platform/rtl/sysutils.h"
#include "platform/rtl/codepage.h"
#include "platform/vcl/application.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

// True when `pdx setup` would make what is missing: no alias PELMORA, or no
// CONFIG table in its folder. A configuration that is there but cannot be
// read is not the set-up's to mend, and an alias file that cannot be read
// makes the set-up fail too: no offer then.
bool default_configuration_missing() {
    try {
        for (const auto& alias : bde::load_aliases()) {
            if (!AnsiSameText(alias.name, kConfigDatabase)) continue;
            try {
                paradox::find_table_files(alias.path, "CONFIG");
                return false;
            } catch (const paradox::Error& e) {
                return e.kind() == paradox::ErrorKind::NotFound;
            }
        }
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

struct Outcome {
    bool ok = false;
    std::string output;  // standard output and standard error together
};

// Runs `pdx setup` and waits for it; no shell, nothing read from standard input.
Outcome run_setup(const fs::path& pdx) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return {false, std::strerror(errno)};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    const std::string program = pdx.string();
    char arg0[] = "pdx";
    char arg1[] = "setup";
    char* argv[] = {arg0, arg1, nullptr};
    pid_t pid = 0;
    const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    Outcome out;
    if (spawned != 0) {
        ::close(fds[0]);
        out.output = program + ": " + std::strerror(spawned);
        return out;
    }
    char chunk[4096];
    ssize_t n;
    while ((n = ::read(fds[0], chunk, sizeof chunk)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0) out.output.append(chunk, static_cast<size_t>(n));
    ::close(fds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    out.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    while (!out.output.empty() && out.output.back() == '\n') out.output.pop_back();
    return out;
}

}  // namespace

bool show_startup_failure(const EConfigUnavailable& e, const fs::path& pdx) {
    if (!default_configuration_missing() || ::access(pdx.c_str(), X_OK) != 0) {
        Application->ShowException(e);
        return false;
    }
    // The message is UTF-8 (a path in it may hold any character), the title the program's name.
    const int answer = Application->MessageBoxUtf8(e.Message +
                                                       "\n\nRun it now? pdxscribe then starts again."
                                                       "\n\nFor tables of your own, \"pdx alias add NAME DIR\" adds an alias "
                                                       "for their folder.",
                                                   rtl::shown(Application->Title()), MB_YESNO | MB_ICONSTOP);
    if (answer != IDYES) return false;
    const Outcome setup = run_setup(pdx);
    if (!setup.ok) {
        Application->ShowException(Exception("pdx setup failed:\n\n" + AnsiString(setup.output)));
        return false;
    }
    return true;
}

fs::path companion_program(const char* name) {
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path() : self.parent_path() / name;
}
