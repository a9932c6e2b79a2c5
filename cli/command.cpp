#include "cli/command.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>

#include "platform/rtl/codepage.h"

namespace cli {

void warn(const std::string& message) { std::cerr << "pdx: " << message << '\n'; }

void OutputOptions::add_to(CLI::App& cmd, bool with_file) {
    cmd.add_flag("--crlf", crlf, "End lines with CR LF instead of LF");
    cmd.add_flag("--ansi", ansi, "Write Windows-1252 bytes instead of UTF-8");
    if (with_file) cmd.add_option("-o,--output", file, "Write to FILE instead of standard output");
}

std::string render(const TStrings& lines, const OutputOptions& options) {
    std::string out;
    const char* eol = options.crlf ? "\r\n" : "\n";
    for (int i = 0; i < lines.Count(); ++i) {
        const AnsiString& line = lines[i];
        // A line of ASCII alone is the same in UTF-8.
        const bool ascii = std::all_of(line.begin(), line.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
        if (options.ansi || ascii) out += line;
        else out += rtl::to_utf8(line);
        out += eol;
    }
    return out;
}

void emit(const std::string& text, const OutputOptions& options) {
    if (options.file.empty()) {
        std::cout.write(text.data(), static_cast<std::streamsize>(text.size()));
        std::cout.flush();
        if (!std::cout) throw CommandError{kFailed, "standard output: write failed"};
        return;
    }
    write_file_atomically(options.file, text, true);
}

std::string read_input(const std::string& path) {
    if (path == "-") {
        std::ostringstream ss;
        ss << std::cin.rdbuf();
        return ss.str();
    }
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) throw CommandError{kFailed, path + ": is a folder, not a file"};
    std::ifstream in(path, std::ios::binary);
    if (!in) throw CommandError{kFailed, path + ": " + std::strerror(errno)};
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) throw CommandError{kFailed, path + ": read failed"};
    return text;
}

void write_file_atomically(const std::string& path, const std::string& text, bool overwrite) {
    namespace fs = std::filesystem;
    std::error_code ec;
    if (!overwrite && fs::exists(fs::symlink_status(path, ec)))
        throw CommandError{kFailed, path + ": exists already (use --force to replace it)"};
    const fs::path target(path);
    const fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
    std::string tmpl = (dir / ("." + target.filename().string() + ".XXXXXX")).string();
    const int fd = mkstemp(tmpl.data());
    if (fd < 0) throw CommandError{kFailed, path + ": " + std::strerror(errno)};
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int err = errno;
            ::close(fd);
            ::unlink(tmpl.c_str());
            throw CommandError{kFailed, path + ": " + std::strerror(err)};
        }
        done += static_cast<size_t>(n);
    }
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        const int err = errno;
        ::unlink(tmpl.c_str());
        throw CommandError{kFailed, path + ": " + std::strerror(err)};
    }
    ::chmod(tmpl.c_str(), 0644 & ~[] { mode_t m = umask(0); umask(m); return m; }());
    if (!overwrite) {
        // link() refuses an existing name, so a file made meanwhile is not replaced.
        if (::link(tmpl.c_str(), path.c_str()) != 0) {
            const int err = errno;
            ::unlink(tmpl.c_str());
            throw CommandError{kFailed, path + ": " + (err == EEXIST ? std::string("exists already (use --force to replace it)") : std::strerror(err))};
        }
        ::unlink(tmpl.c_str());
        return;
    }
    if (::rename(tmpl.c_str(), path.c_str()) != 0) {
        const int err = errno;
        ::unlink(tmpl.c_str());
        throw CommandError{kFailed, path + ": " + std::strerror(err)};
    }
}

}  // namespace cli
