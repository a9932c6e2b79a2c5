#include "platform/bde/aliases.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <ini.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cstdint>
#include <ctime>
#include <mutex>
#include <set>
#include <unordered_map>

#include "platform/rtl/codepage.h"
#include "platform/rtl/exception.h"
#include "platform/rtl/sysutils.h"

namespace fs = std::filesystem;

namespace bde {
namespace {

std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

fs::path config_home() {
    const std::string xdg = env("XDG_CONFIG_HOME");
    if (!xdg.empty() && fs::path(xdg).is_absolute()) return xdg;
    return fs::path(env("HOME")) / ".config";
}

std::string lower_ascii(std::string s) {
    for (auto& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

}  // namespace

std::filesystem::path user_alias_file() {
    const std::string named = env("PDXSCRIBE_ALIASES");
    if (!named.empty()) return named;
    return config_home() / "pdxscribe" / "aliases.ini";
}

std::vector<fs::path> alias_files() {
    const std::string named = env("PDXSCRIBE_ALIASES");
    if (!named.empty()) return {named};
    return {config_home() / "pdxscribe" / "aliases.ini", "/etc/xdg/pdxscribe/aliases.ini"};
}

namespace {

// What the INI parser hands over, section by section.
struct ParsedSection {
    std::string name;
    std::string path;
    std::string codepage;
    size_t entered = 0;  // when its lines last began: the sections are reported in that order
};

// The sections met so far, found by name in constant time, so that reading a file costs time
// in proportion to its size however many sections it holds.
struct ParseState {
    std::vector<ParsedSection> sections;
    std::unordered_map<std::string, size_t> by_name;
    size_t current = std::string::npos;
    size_t clock = 0;

    ParsedSection& enter(const char* name) {
        if (current == std::string::npos || sections[current].name != name) {
            // A section given twice: its later lines add to the first.
            auto [it, fresh] = by_name.try_emplace(name, sections.size());
            if (fresh) sections.push_back({name, "", "", 0});
            current = it->second;
            sections[current].entered = ++clock;
        }
        return sections[current];
    }
};

int on_value(void* user, const char* section, const char* name, const char* value) {
    auto* st = static_cast<ParseState*>(user);
    ParsedSection& sec = st->enter(section);
    const std::string key = lower_ascii(name);
    if (key == "path") sec.path = value;
    if (key == "codepage") sec.codepage = value;
    return 1;
}

// The parser reads lines of at most this many bytes; a longer line would be
// cut and its rest taken for a line of its own.
constexpr size_t kMaxLine = 199;

// The file as the parser reads it, line by line as fgets gives them, from a buffer filled
// by large reads. On the way it checks each line's length and notes the sections, so that a
// section without any key is reported too; a line too long stops the reading.
struct LineSource {
    int fd;
    std::vector<char> buf = std::vector<char>(1 << 16);
    size_t pos = 0, end = 0;
    int read_error = 0;
    std::string line;  // the line being read, without its line break
    int number = 0;
    int too_long = 0;  // the number of the first line too long, once met
    std::vector<std::string> section_names;

    bool fill() {
        for (;;) {
            const ssize_t n = ::read(fd, buf.data(), buf.size());
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) read_error = errno;
            pos = 0;
            end = n > 0 ? static_cast<size_t>(n) : 0;
            return end > 0;
        }
    }
    void finish_line() {
        ++number;
        if (line.size() > kMaxLine) {
            if (!too_long) too_long = number;
            line.clear();
            return;
        }
        const size_t b = line.find_first_not_of(" \t\r");
        if (b != std::string::npos && line[b] == '[') {
            const size_t e = line.find(']', b);
            if (e != std::string::npos) section_names.push_back(line.substr(b + 1, e - b - 1));
        }
        line.clear();
    }
    // fgets: at most num - 1 bytes, up to and with the first line break.
    static char* next(char* out, int num, void* self) {
        auto* src = static_cast<LineSource*>(self);
        if (src->too_long || num < 2) return nullptr;
        int got = 0;
        while (got < num - 1) {
            if (src->pos == src->end && !src->fill()) break;
            const char c = src->buf[src->pos++];
            out[got++] = c;
            if (c == '\n') {
                src->finish_line();
                break;
            }
            src->line += c;
            if (src->line.size() > kMaxLine) {  // refused before the whole line is held
                src->finish_line();
                return nullptr;
            }
        }
        if (got == 0) {
            if (!src->line.empty()) src->finish_line();
            return nullptr;
        }
        out[got] = '\0';
        return out;
    }
};

std::vector<Alias> parse_alias_fd(int fd, const fs::path& file);

}  // namespace

std::vector<Alias> read_alias_file(const fs::path& file) {
    const std::string where = file.string();
    std::error_code ec;
    if (fs::is_directory(file, ec)) throw Exception(where + ": is a folder, not an alias file");
    // Opened without waiting, so that a named pipe is refused instead of blocking the
    // program until someone writes to it.
    const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) throw Exception(where + ": " + std::strerror(errno));
    struct stat info {};
    if (::fstat(fd, &info) != 0 || S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode) || S_ISDIR(info.st_mode)) {
        ::close(fd);
        const char* kind = S_ISFIFO(info.st_mode) ? "a named pipe" : S_ISSOCK(info.st_mode) ? "a socket" : "a folder";
        throw Exception(where + ": is " + kind + ", not an alias file");
    }
    return parse_alias_fd(fd, file);
}

std::vector<Alias> parse_alias_text(const std::string& text, const fs::path& file) {
    // The same parser reads the bytes from a file in memory.
    const int fd = ::memfd_create("aliases", MFD_CLOEXEC);
    if (fd < 0) throw Exception(file.string() + ": " + std::strerror(errno));
    for (size_t done = 0; done < text.size();) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const int err = n < 0 ? errno : EIO;
            ::close(fd);
            throw Exception(file.string() + ": " + std::strerror(err));
        }
        done += static_cast<size_t>(n);
    }
    ::lseek(fd, 0, SEEK_SET);
    return parse_alias_fd(fd, file);
}

namespace {

// Parses the alias file open as fd, and closes fd.
std::vector<Alias> parse_alias_fd(int fd, const fs::path& file) {
    const std::string where = file.string();
    LineSource source{fd};
    ParseState st;
    const int err = ini_parse_stream(&LineSource::next, &source, on_value, &st);
    ::close(fd);
    if (source.too_long)
        throw Exception(where + ": line " + IntToStr(source.too_long) + " is longer than " +
                        IntToStr(static_cast<long long>(kMaxLine)) + " bytes");
    if (err < 0 || source.read_error) throw Exception(where + ": cannot be read");
    if (err > 0) throw Exception(where + ": line " + IntToStr(err) + " is not an INI line (\"[NAME]\" or \"KEY=value\")");
    std::sort(st.sections.begin(), st.sections.end(),
              [](const ParsedSection& x, const ParsedSection& y) { return x.entered < y.entered; });
    for (const auto& name : source.section_names) {
        if (st.by_name.try_emplace(name, st.sections.size()).second) st.sections.push_back({name, "", "", 0});
    }

    std::vector<Alias> out;
    std::unordered_map<std::string, bool> known_codepages;  // each asked of the system once
    for (const auto& sec : st.sections) {
        Alias a;
        try {
            a.name = rtl::from_utf8(sec.name);
        } catch (const Exception& e) {
            throw Exception(where + ": alias [" + sec.name + "]: " + e.Message);
        }
        if (a.name.empty()) throw Exception(where + ": an alias without a name ([])");
        if (sec.path.empty()) throw Exception(where + ": alias [" + sec.name + "] has no PATH");
        a.path = fs::path(sec.path).is_absolute() ? fs::path(sec.path) : file.parent_path() / sec.path;
        if (!sec.codepage.empty()) {
            char* end = nullptr;
            const long n = std::strtol(sec.codepage.c_str(), &end, 10);
            bool known = false;
            if (*end == '\0' && n > 0 && n <= 65535) {
                auto [it, fresh] = known_codepages.try_emplace(sec.codepage, false);
                if (fresh) it->second = rtl::codepage_supported(static_cast<int>(n));
                known = it->second;
            }
            if (!known)
                throw Exception(where + ": alias [" + sec.name + "]: CODEPAGE " + sec.codepage +
                                " is not a code page this system knows");
            a.codepage = static_cast<int>(n);
        }
        a.defined_in = file;
        out.push_back(std::move(a));
    }
    return out;
}

// What tells that an alias file is still the one read: the file itself, its size and the
// times of its last change. A file changed within the last two seconds is read afresh every
// time, since a second change within the same clock tick would not show in those times.
struct FileStamp {
    bool exists = false;
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    std::int64_t mtime_ns = 0, ctime_ns = 0;
    bool settled = false;
    bool operator==(const FileStamp& o) const {
        return exists == o.exists && dev == o.dev && ino == o.ino && size == o.size && mtime_ns == o.mtime_ns &&
               ctime_ns == o.ctime_ns;
    }
};

FileStamp stamp_of(const fs::path& file) {
    FileStamp s;
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) return s;
    s.exists = true;
    s.dev = st.st_dev;
    s.ino = st.st_ino;
    s.size = st.st_size;
    s.mtime_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    s.ctime_ns = static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    s.settled = now.tv_sec - st.st_ctim.tv_sec >= 2 && now.tv_sec - st.st_mtim.tv_sec >= 2;
    return s;
}

}  // namespace

std::vector<Alias> load_aliases() {
    // The aliases are read once a process: every later call that finds the files unchanged
    // gets what that read gave.
    static std::mutex mutex;
    static std::vector<fs::path> cached_files;
    static std::vector<FileStamp> cached_stamps;
    static std::vector<Alias> cached;

    const std::vector<fs::path> files = alias_files();
    std::vector<FileStamp> stamps;
    bool settled = true;
    for (const auto& file : files) {
        stamps.push_back(stamp_of(file));
        settled = settled && (!stamps.back().exists || stamps.back().settled);
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (settled && !cached_files.empty() && files == cached_files && stamps == cached_stamps) return cached;
    }

    std::vector<Alias> all;
    std::set<std::string> seen;
    const bool named = !env("PDXSCRIBE_ALIASES").empty();
    for (size_t i = 0; i < files.size(); ++i) {
        const auto& file = files[i];
        if (!stamps[i].exists) {
            std::error_code ec;
            if (!fs::exists(file, ec)) {
                if (named) throw Exception(file.string() + " (PDXSCRIBE_ALIASES): no such alias file");
                continue;
            }
        }
        for (auto& a : read_alias_file(file)) {
            const std::string key = AnsiLowerCase(a.name);
            if (seen.insert(key).second) all.push_back(std::move(a));
        }
    }
    std::sort(all.begin(), all.end(), [](const Alias& x, const Alias& y) { return AnsiCompareText(x.name, y.name) < 0; });
    if (settled && stamps == [&] {
            std::vector<FileStamp> after;
            for (const auto& file : files) after.push_back(stamp_of(file));
            return after;
        }()) {
        std::lock_guard<std::mutex> lock(mutex);
        cached_files = files;
        cached_stamps = stamps;
        cached = all;
    }
    return all;
}

}  // namespace bde
