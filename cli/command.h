#pragma once
// What the sub-commands of pdx share: how they fail, and how they write.
#include <CLI/CLI.hpp>

#include <functional>
#include <string>
#include <vector>

#include "platform/rtl/strings.h"

namespace cli {

// Exit statuses.
constexpr int kOk = 0;
constexpr int kFailed = 1;    // a table or file could not be used
constexpr int kBadUsage = 2;  // the command line is wrong

// Thrown by a sub-command that cannot go on; main prints "pdx: " + message on
// stderr and exits with status.
struct CommandError {
    int status;
    std::string message;
};

// Prints one diagnostic line on stderr: "pdx: " + message.
void warn(const std::string& message);

// How text output is written: UTF-8 with LF by default.
struct OutputOptions {
    bool crlf = false;  // end lines with CR LF
    bool ansi = false;  // write the bytes of the ANSI code page as they are
    std::string file;   // write here instead of stdout ("" = stdout)

    void add_to(CLI::App& cmd, bool with_file = true);
};

// The lines (Windows-1252 bytes) as the options say, each line ended.
std::string render(const TStrings& lines, const OutputOptions& options);
// Writes text to the options' file (replaced whole, never left half-written)
// or to stdout. Throws CommandError naming the file on failure.
void emit(const std::string& text, const OutputOptions& options);

// The whole content of a file, or of stdin for "-". Throws CommandError
// (status kFailed) naming the file and the reason.
std::string read_input(const std::string& path);
// Writes text to path. A regular file, or a name that is not there yet, is
// replaced whole through a temporary file in the same folder and a rename,
// keeping the file's mode; a character device, a named pipe or a socket is
// written into; a symbolic link is followed (the file it leads to is
// written, the link stays; a link to nothing is refused). A folder or a block
// device is refused. When overwrite is false anything already there is
// refused. Throws CommandError naming the file.
void write_file_atomically(const std::string& path, const std::string& text, bool overwrite);

// Each sub-command registers itself and returns the function that runs it
// once the command line is parsed; the function returns the exit status.
using Runner = std::function<int()>;
void add_listing_command(CLI::App& app, std::vector<std::pair<CLI::App*, Runner>>& commands);
void add_catalog_commands(CLI::App& app, std::vector<std::pair<CLI::App*, Runner>>& commands);
void add_describe_command(CLI::App& app, std::vector<std::pair<CLI::App*, Runner>>& commands);
void add_create_command(CLI::App& app, std::vector<std::pair<CLI::App*, Runner>>& commands);
void add_export_command(CLI::App& app, std::vector<std::pair<CLI::App*, Runner>>& commands);
void add_setup_command(CLI::App& app, std::vector<std::pair<CLI::App*, Runner>>& commands);
void add_alias_command(CLI::App& app, std::vector<std::pair<CLI::App*, Runner>>& commands);

// Says on stderr that no alias file exists, where it was looked for, and how to make one.
void warn_no_aliases();

}  // namespace cli
