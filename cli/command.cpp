/*
 * Turns lists of lines into output text and moves whole files in and out for the sub-commands.
 * Text goes from render to emit, which either streams it to standard output or hands it to
 * write_file_atomically. That function looks at the path with lstat and stat, then writes into
 * devices, pipes and sockets through a descriptor, or replaces a regular file through a temporary
 * one. Failures detected on the way are thrown as CommandError with status kFailed.
 */
#include "cli/command.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>

#include "paradox/atomic_file.h"
#include "paradox/error.h"
#include "platform/rtl/codepage.h"
#include "platform/rtl/printable.h"

namespace cli {

// Messages can carry file names and other outside text, so they are escaped before they reach the
// terminal. The line end is added after the escaping and stays a real one.
void warn(const std::string& message) { std::cerr << "pdx: " << rtl::escape_controls(message) << '\n'; }

void OutputOptions::add_to(CLI::App& cmd, bool with_file) {
    cmd.add_flag("--crlf", crlf, "End lines with CR LF instead of LF");
    cmd.add_flag("--ansi", ansi, "Write the bytes of the ANSI code page (Windows-1252 unless --ansi-codepage, PDXSCRIBE_CODEPAGE or the locale say otherwise) instead of UTF-8");
    // Without this option file stays empty, which emit takes as standard output.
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
        // The last line gets its ending too; an empty list gives an empty string.
        out += eol;
    }
    return out;
}

void emit(const std::string& text, const OutputOptions& options) {
    if (options.file.empty()) {
        std::cout.write(text.data(), static_cast<std::streamsize>(text.size()));
        // Flushing before the test brings a failure such as a full disk to light here, while it
        // can still change the exit status.
        std::cout.flush();
        if (!std::cout) throw CommandError{kFailed, "standard output: write failed"};
        return;
    }
    // What a run killed while writing left beside the file goes first.
    const std::filesystem::path target(options.file);
    // A bare name such as out.sql has no parent path, so the current folder is swept instead.
    paradox::remove_stale_temp_files(target.has_parent_path() ? target.parent_path() : std::filesystem::path("."));
    write_file_atomically(options.file, text, true);
}

std::string read_input(const std::string& path) {
    if (path == "-") {
        std::ostringstream ss;
        // Empty input sets only the failbit of ss, so it yields an empty string and no error.
        ss << std::cin.rdbuf();
        return ss.str();
    }
    std::error_code ec;
    // Opening a folder for reading can succeed and fail only at the first read, so it is ruled out
    // first. A missing path gives false here and is reported by the open below.
    if (std::filesystem::is_directory(path, ec)) throw CommandError{kFailed, path + ": is a folder, not a file"};
    std::ifstream in(path, std::ios::binary);
    if (!in) throw CommandError{kFailed, path + ": " + std::strerror(errno)};
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) throw CommandError{kFailed, path + ": read failed"};
    return text;
}

namespace {

[[noreturn]] void fail_on(const std::string& path, const std::string& why) { throw CommandError{kFailed, path + ": " + why}; }

// Closes fd itself before throwing; after a normal return the caller still has to close it.
void write_all(int fd, const std::string& path, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // errno is saved because close may change it. A write of zero bytes sets no errno and
            // is reported as EIO, which also keeps the loop from spinning.
            const int err = n == 0 ? EIO : errno;
            ::close(fd);
            fail_on(path, std::strerror(err));
        }
        done += static_cast<size_t>(n);
    }
}

// A character device, a named pipe or a socket: written into, as a shell's redirection would.
void write_into(const std::string& path, const struct stat& st, const std::string& text) {
    int fd = -1;
    if (S_ISSOCK(st.st_mode)) {
        sockaddr_un addr {};
        addr.sun_family = AF_UNIX;
        // The terminating NUL must fit as well, so a path exactly as long as sun_path is refused.
        if (path.size() >= sizeof addr.sun_path) fail_on(path, "the socket's path is too long to connect to");
        std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
        fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) fail_on(path, std::strerror(errno));
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
            const int err = errno;
            ::close(fd);
            fail_on(path, std::string("cannot connect to the socket: ") + std::strerror(err));
        }
    } else {
        // O_NOCTTY keeps a terminal from becoming the controlling one. There is no O_CREAT, so a
        // name that has vanished since the check is an error. Opening a named pipe waits for a
        // reader.
        fd = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) fail_on(path, std::strerror(errno));
    }
    write_all(fd, path, text);
    // Some write errors are reported only by close, so its result counts as part of the write.
    if (::close(fd) != 0) fail_on(path, std::strerror(errno));
}

// Names that stand for a descriptor this process has open: always written into.
bool names_open_descriptor(const std::string& path) {
    // Position 0 ties the match to the start: /dev/fd/3 matches, /tmp/dev/fd/3 does not.
    for (const char* prefix : {"/dev/stdout", "/dev/stderr", "/dev/fd/", "/proc/self/fd/"})
        if (path.rfind(prefix, 0) == 0) return true;
    return false;
}

}  // namespace

void write_file_atomically(const std::string& path, const std::string& text, bool overwrite) {
    namespace fs = std::filesystem;
    const std::string exists_already = "exists already (use --force to replace it)";
    struct stat link_st {};
    // lstat looks at the name itself, so a link to nothing counts as present and is not mistaken
    // for a free name.
    const bool present = ::lstat(path.c_str(), &link_st) == 0;
    if (!present && errno != ENOENT) fail_on(path, std::strerror(errno));
    if (present && !overwrite) fail_on(path, exists_already);

    // A symbolic link is followed: what it leads to is written, the link itself stays.
    fs::path target(path);
    // From here on st describes the file to be written; for a link it is refilled with what the
    // link leads to.
    struct stat st = link_st;
    if (present && S_ISLNK(link_st.st_mode)) {
        if (::stat(path.c_str(), &st) != 0) {
            if (errno == ENOENT) fail_on(path, "is a symbolic link to a file that does not exist; nothing written");
            fail_on(path, std::string("cannot follow the symbolic link: ") + std::strerror(errno));
        }
        // The real path puts the temporary file beside the real file, and the rename then replaces
        // that file and not the link. Descriptor names keep their path, since a rename would leave
        // the open descriptor on the old file.
        if (S_ISREG(st.st_mode) && !names_open_descriptor(path)) {
            std::error_code ec;
            target = fs::canonical(path, ec);
            if (ec) fail_on(path, "cannot follow the symbolic link: " + ec.message());
        }
    }
    if (present) {
        if (S_ISDIR(st.st_mode)) fail_on(path, "is a folder, not a file");
        if (S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode) ||
            (S_ISREG(st.st_mode) && names_open_descriptor(path)))
            return write_into(path, st, text);
        if (!S_ISREG(st.st_mode)) fail_on(path, "is a block device or another special file; pdx writes no such file");
    }

    // A regular file, or a name not there yet: replaced whole through a temporary file in the
    // same folder, keeping an existing file's mode (and owner, where the system lets it).
    const fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
    try {
        paradox::PendingFile temp(dir, target.filename().string(), path, 0666);
        temp.write(text);
        if (present) {
            // The mask keeps the permission, set-id and sticky bits and drops the file type bits.
            temp.set_mode(st.st_mode & 07777);
            temp.set_owner(st.st_uid, st.st_gid);
        }
        if (overwrite) temp.commit_replace(target);
        else temp.commit_new(target);
    } catch (const paradox::Error& e) {
        // The name can appear between the lstat above and the commit; the refusal then reads like
        // the early check.
        if (e.kind() == paradox::ErrorKind::Refused) fail_on(path, exists_already);
        throw CommandError{kFailed, e.what()};
    }
}

}  // namespace cli
