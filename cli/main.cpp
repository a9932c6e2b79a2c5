// pdx: the command-line companion of pdxscribe.
#include <CLI/CLI.hpp>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <iostream>

#include "cli/command.h"
#include "platform/bde/aliases.h"
#include "platform/rtl/codepage.h"
#include "platform/rtl/exception.h"
#include "platform/rtl/printable.h"

#ifndef PDXSCRIBE_VERSION
#define PDXSCRIBE_VERSION "0"
#endif

namespace {

// A reader waiting on a named pipe given to -o waits until somebody opens the pipe for writing
// and closes it. A command that fails before it writes never opens it; opening and closing it
// then gives the reader its end of file, as a shell's redirection would. Without a reader the
// open fails at once and nothing happens.
void release_pipe_reader(const CLI::App& cmd) {
    const CLI::Option* output = cmd.get_option_no_throw("--output");
    if (!output || output->count() == 0) return;
    const std::string path = output->as<std::string>();
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISFIFO(st.st_mode)) return;
    const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) ::close(fd);
}

// Usage lines name what a positional of one or two words takes, as its type name says
// ("[ALIAS TABLE | FILE.db]"), instead of the word count CLI11 gives ("[table(1x)]").
class UsageFormatter : public CLI::Formatter {
public:
    std::string make_option_usage(const CLI::Option* opt) const override {
        if (opt->get_expected_max() <= 1 || opt->get_expected_max() >= CLI::detail::expected_max_vector_size)
            return CLI::Formatter::make_option_usage(opt);
        std::string what = opt->get_type_name();
        if (what.empty() || what == "TEXT") what = opt->get_name() + " ...";
        return opt->get_required() ? "(" + what + ")" : "[" + what + "]";
    }
};

int run_command(const cli::Runner& run) {
    try {
        return run();
    } catch (const cli::CommandError& e) {
        cli::warn(e.message);
        return e.status;
    } catch (const Exception& e) {
        cli::warn(e.Message);
        return cli::kFailed;
    } catch (const std::exception& e) {
        cli::warn(e.what());
        return cli::kFailed;
    }
}

}  // namespace

int main(int argc, char** argv) {
    // A file size limit then fails the write (EFBIG), which is reported and cleaned up, instead
    // of killing the program half way.
    std::signal(SIGXFSZ, SIG_IGN);
    CLI::App app{"pdx: list Paradox tables and write the source that recreates their structure", "pdx"};
    app.formatter(std::make_shared<UsageFormatter>());
    app.set_version_flag("--version", "pdx " PDXSCRIBE_VERSION);
    app.require_subcommand(1);
    std::vector<std::pair<CLI::App*, cli::Runner>> commands;
    std::string aliases_file, ansi_codepage;
    app.add_option("--aliases", aliases_file, "The alias file to use (instead of PDXSCRIBE_ALIASES and the usual places)");
    app.add_option("--ansi-codepage", ansi_codepage,
                   "The ANSI code page names and text are held in (874, 1250-1258, 932, 936, 949, 950; "
                   "instead of PDXSCRIBE_CODEPAGE and the locale)");
    cli::add_listing_command(app, commands);
    cli::add_describe_command(app, commands);
    cli::add_catalog_commands(app, commands);
    cli::add_create_command(app, commands);
    cli::add_setup_command(app, commands);
    cli::add_export_command(app, commands);
    cli::add_alias_command(app, commands);

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        std::cerr << "pdx: " << rtl::escape_controls(e.what()) << "\n";
        std::cerr << "pdx: run 'pdx --help' for usage\n";
        return cli::kBadUsage;
    }

    if (!aliases_file.empty()) ::setenv("PDXSCRIBE_ALIASES", aliases_file.c_str(), 1);
    // A section of the alias file that gives no alias is a warning; the others stand.
    bde::set_alias_problem_sink([](const std::string& message) { cli::warn(message); });
    try {
        if (!ansi_codepage.empty()) rtl::set_ansi_codepage(rtl::parse_ansi_codepage(ansi_codepage, "--ansi-codepage"));
        rtl::check_ansi_codepage();
    } catch (const Exception& e) {
        cli::warn(e.Message);
        return cli::kBadUsage;
    }
    for (auto& [cmd, run] : commands) {
        if (!cmd->parsed()) continue;
        const int status = run_command(run);
        if (status != 0) release_pipe_reader(*cmd);
        return status;
    }
    return cli::kBadUsage;
}
