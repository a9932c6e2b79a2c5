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
#include <functional>
#include <optional>
#include <unordered_set>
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

// The problems of the sections met in the last reading of each alias file, for the error of a
// look-up of such a name, and the function that hears of them.
std::mutex problems_mutex;
std::vector<AliasProblem> last_problems;
std::function<void(const std::string&)> problem_sink;

// One section as the parser hands it over, line by line.
struct ParsedSection {
    std::string name;
    std::string path;
    std::string codepage;
    bool has_path = false;
    int line = 0;  // of its "[NAME]" line
};

// The parser reads lines of at most this many bytes; a longer line would be
// cut and its rest taken for a line of its own.
constexpr size_t kMaxLine = 199;

// Reads the sections one after another, each handed on when the next one begins or the file
// ends, so that what is held at any time is one section and the names met so far (for a name
// given twice, whose later section is left out with a warning).
struct ParseState {
    const fs::path& file;
    const std::function<void(Alias&&)>& each;
    std::vector<AliasProblem>& problems;
    std::optional<ParsedSection> current;
    std::unordered_set<std::string> seen;
    std::unordered_map<std::string, bool> known_codepages;  // each asked of the system once
    bool ignoring = false;  // the current section is a repeat, left out

    void problem(const std::string& name, int line, const std::string& what) {
        AliasProblem p;
        try {
            p.name = rtl::from_utf8(name);
        } catch (const Exception&) {
        }
        p.message = file.string() + ": line " + IntToStr(line) + ": alias [" + name + "]" + what + "; it is left out";
        problems.push_back(std::move(p));
    }

    // Called by the line reader for each "[NAME]" line, before the parser sees it.
    void begin(std::string name, int line) {
        finish();
        ignoring = !seen.insert(name).second;
        if (ignoring) {
            problem(name, line, " is given a second time (the first is used)");
            return;
        }
        current = ParsedSection{std::move(name), "", "", false, line};
    }

    void value(const char* key, const char* value) {
        if (!current || ignoring) return;
        if (same_key(key, "path")) {
            current->path = value;
            current->has_path = true;
        } else if (same_key(key, "codepage")) {
            current->codepage = value;
        }
    }

    static bool same_key(const char* key, const char* lower) {
        for (; *key && *lower; ++key, ++lower)
            if ((*key >= 'A' && *key <= 'Z' ? *key - 'A' + 'a' : *key) != *lower) return false;
        return *key == *lower;
    }

    void finish() {
        if (!current) return;
        ParsedSection sec = std::move(*current);
        current.reset();
        Alias a;
        if (sec.name.empty()) return problem(sec.name, sec.line, " has no name");
        // Plain ASCII is the same in every ANSI code page.
        const bool ascii = std::all_of(sec.name.begin(), sec.name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
        if (ascii) {
            a.name = std::move(sec.name);
        } else {
            try {
                a.name = rtl::from_utf8(sec.name);
            } catch (const Exception& e) {
                return problem(sec.name, sec.line, ": the name cannot be held in the ANSI code page: " + e.Message);
            }
        }
        const std::string shown = ascii ? a.name : sec.name;
        if (!sec.has_path) return problem(shown, sec.line, " has no PATH");
        if (sec.path.empty()) return problem(shown, sec.line, " has an empty PATH");
        a.path = sec.path.front() == '/' ? fs::path(std::move(sec.path)) : file.parent_path() / sec.path;
        if (!sec.codepage.empty()) {
            char* end = nullptr;
            const long n = std::strtol(sec.codepage.c_str(), &end, 10);
            bool known = false;
            if (*end == '\0' && n > 0 && n <= 65535) {
                auto [it, fresh] = known_codepages.try_emplace(sec.codepage, false);
                if (fresh) it->second = rtl::codepage_supported(static_cast<int>(n));
                known = it->second;
            }
            if (!known) return problem(shown, sec.line, ": CODEPAGE " + sec.codepage + " is not a code page this system knows");
            a.codepage = static_cast<int>(n);
        }
        a.defined_in = file;
        each(std::move(a));
    }
};

int on_value(void* user, const char*, const char* name, const char* value) {
    static_cast<ParseState*>(user)->value(name, value);
    return 1;
}

// The file as the parser reads it, line by line as fgets gives them, from a buffer filled
// by large reads. On the way it checks each line's length and tells the state of each section
// as it begins, so that a section without any key is seen too; a line too long stops the
// reading.
struct LineSource {
    int fd;
    ParseState* state;
    std::vector<char> buf = std::vector<char>(1 << 16);
    size_t pos = 0, end = 0;
    int read_error = 0;
    std::string line = {};  // the line being read, without its line break
    int number = 0;
    int too_long = 0;  // the number of the first line too long, once met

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
            if (e != std::string::npos) state->begin(line.substr(b + 1, e - b - 1), number);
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

void parse_alias_fd(int fd, const fs::path& file, const std::function<void(Alias&&)>& each, std::vector<AliasProblem>& problems);

std::vector<Alias> collect(int fd, const fs::path& file, std::vector<AliasProblem>* problems) {
    std::vector<Alias> out;
    std::vector<AliasProblem> local;
    parse_alias_fd(fd, file, [&](Alias&& a) { out.push_back(std::move(a)); }, problems ? *problems : local);
    return out;
}

int open_alias_file(const fs::path& file) {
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
    return fd;
}

}  // namespace

std::vector<Alias> read_alias_file(const fs::path& file, std::vector<AliasProblem>* problems) {
    return collect(open_alias_file(file), file, problems);
}

void for_each_alias(const fs::path& file, const std::function<void(Alias&&)>& each, std::vector<AliasProblem>& problems) {
    parse_alias_fd(open_alias_file(file), file, each, problems);
}

std::vector<Alias> parse_alias_text(const std::string& text, const fs::path& file, std::vector<AliasProblem>* problems) {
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
    return collect(fd, file, problems);
}

void set_alias_problem_sink(std::function<void(const std::string&)> sink) {
    std::lock_guard<std::mutex> lock(problems_mutex);
    problem_sink = std::move(sink);
}

std::string alias_problem(const AnsiString& name) {
    std::lock_guard<std::mutex> lock(problems_mutex);
    for (const auto& p : last_problems)
        if (!p.name.empty() && AnsiSameText(p.name, name)) return p.message;
    return "";
}

namespace {

// Parses the alias file open as fd, and closes fd.
void parse_alias_fd(int fd, const fs::path& file, const std::function<void(Alias&&)>& each, std::vector<AliasProblem>& problems) {
    const std::string where = file.string();
    ParseState st{file, each, problems, std::nullopt, {}, {}, false};
    LineSource source{fd, &st};
    int err = 0;
    try {
        err = ini_parse_stream(&LineSource::next, &source, on_value, &st);
        if (!source.too_long && err == 0 && !source.read_error) st.finish();
    } catch (...) {
        ::close(fd);
        throw;
    }
    ::close(fd);
    if (source.too_long)
        throw Exception(where + ": line " + IntToStr(source.too_long) + " is longer than " +
                        IntToStr(static_cast<long long>(kMaxLine)) + " bytes");
    if (err < 0 || source.read_error) throw Exception(where + ": cannot be read");
    if (err > 0) throw Exception(where + ": line " + IntToStr(err) + " is not an INI line (\"[NAME]\" or \"KEY=value\")");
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
    std::unordered_set<std::string> seen;
    std::vector<AliasProblem> problems;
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
        for_each_alias(file, [&](Alias&& a) {
            if (seen.insert(AnsiLowerCase(a.name)).second) all.push_back(std::move(a));
        }, problems);
    }
    {
        std::lock_guard<std::mutex> lock(problems_mutex);
        // Each problem is told once a process, however often the file is read.
        static std::unordered_set<std::string> told;
        if (problem_sink)
            for (const auto& p : problems)
                if (told.insert(p.message).second) problem_sink(p.message);
        last_problems = std::move(problems);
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
