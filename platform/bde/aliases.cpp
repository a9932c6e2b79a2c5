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
    const std::function<void(Alias&&, int line)>& each;
    std::vector<AliasProblem>& problems;
    std::optional<ParsedSection> current;
    std::unordered_set<std::string> seen;
    std::unordered_map<std::string, bool> known_codepages;  // each asked of the system once
    bool ignoring = false;  // the current section is a repeat, left out
    bool names_only = false;  // the aliases handed on carry their names alone
    const AnsiString* only = nullptr;  // when set, only the alias of this name (ignoring case) is handed on
    bool track_repeats = true;  // tell a name given twice here (else the caller does)
    bool stop = false;          // set by `each` when it has what it wants

    void problem(const std::string& name, int line, const std::string& what) {
        AliasProblem p;
        try {
            p.name = rtl::from_utf8(name);
        } catch (const Exception&) {
        }
        p.file = file;
        p.line = line;
        p.message = file.string() + ": line " + IntToStr(line) + ": alias [" + name + "]" + what + "; it is left out";
        problems.push_back(std::move(p));
    }

    // Called by the line reader for each "[NAME]" line, before the parser sees it.
    void begin(std::string name, int line) {
        finish();
        ignoring = track_repeats && !seen.insert(name).second;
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
        if (only && !AnsiSameText(a.name, *only)) return;
        if (names_only) {
            each(std::move(a), sec.line);
            return;
        }
        a.path = sec.path.front() == '/' ? fs::path(std::move(sec.path)) : file.parent_path() / sec.path;
        a.defined_in = file;
        each(std::move(a), sec.line);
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
        if (src->too_long || src->state->stop || num < 2) return nullptr;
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

struct ParseOptions {
    bool names_only = false;
    const AnsiString* only = nullptr;
    bool track_repeats = true;
    bool stop_at_first = false;
};
void parse_alias_fd(int fd, const fs::path& file, const std::function<void(Alias&&, int)>& each, std::vector<AliasProblem>& problems,
                    const ParseOptions& options = {});

std::vector<Alias> collect(int fd, const fs::path& file, std::vector<AliasProblem>* problems) {
    std::vector<Alias> out;
    std::vector<AliasProblem> local;
    parse_alias_fd(fd, file, [&](Alias&& a, int) { out.push_back(std::move(a)); }, problems ? *problems : local);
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
    parse_alias_fd(open_alias_file(file), file, [&](Alias&& a, int) { each(std::move(a)); }, problems);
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
void parse_alias_fd(int fd, const fs::path& file, const std::function<void(Alias&&, int)>& each, std::vector<AliasProblem>& problems,
                    const ParseOptions& options) {
    const std::string where = file.string();
    ParseState* self = nullptr;
    const std::function<void(Alias&&, int)> hand_on = [&](Alias&& a, int line) {
        each(std::move(a), line);
        if (options.stop_at_first) self->stop = true;
    };
    ParseState st{file, hand_on, problems, std::nullopt, {}, {}, false, options.names_only, options.only, options.track_repeats};
    self = &st;
    struct stat info {};
    // About one section in 20 bytes: the names met are counted without growing the table.
    if (options.track_repeats && ::fstat(fd, &info) == 0 && info.st_size > 0)
        st.seen.reserve(static_cast<size_t>(std::min<off_t>(info.st_size / 20, off_t(1) << 26)));
    LineSource source{fd, &st};
    int err = 0;
    try {
        err = ini_parse_stream(&LineSource::next, &source, on_value, &st);
        if (!source.too_long && err == 0 && !source.read_error && !st.stop) st.finish();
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

namespace {

void report_problems(std::vector<AliasProblem> problems) {
    std::lock_guard<std::mutex> lock(problems_mutex);
    // Each problem is told once a process, however often the file is read.
    static std::unordered_set<std::string> told;
    if (problem_sink)
        for (const auto& p : problems)
            if (told.insert(p.message).second) problem_sink(p.message);
    last_problems = std::move(problems);
}

}  // namespace

std::vector<AnsiString> alias_names() {
    // A name given twice in one file is found by sorting, not by a table of every name met.
    struct Named {
        std::string key;  // the small letters
        AnsiString name;
        size_t file;
        int line;
    };
    std::vector<Named> names;
    std::vector<AliasProblem> problems;
    const bool named = !env("PDXSCRIBE_ALIASES").empty();
    const std::vector<fs::path> files = alias_files();
    for (size_t i = 0; i < files.size(); ++i) {
        const fs::path& file = files[i];
        std::error_code ec;
        if (!fs::exists(file, ec)) {
            if (named) throw Exception(file.string() + " (PDXSCRIBE_ALIASES): no such alias file");
            continue;
        }
        ParseOptions options;
        options.names_only = true;
        options.track_repeats = false;
        parse_alias_fd(open_alias_file(file), file, [&](Alias&& a, int line) {
            std::string key = AnsiLowerCase(a.name);
            names.push_back({std::move(key), std::move(a.name), i, line});
        }, problems, options);
    }
    // Stable: of two spellings of one name the earlier file's, and there the earlier line's, stays.
    std::stable_sort(names.begin(), names.end(), [](const Named& x, const Named& y) { return x.key < y.key; });
    std::vector<AnsiString> out;
    for (size_t i = 0; i < names.size(); ++i) {
        if (i > 0 && names[i].key == names[i - 1].key) {
            // Within one file a repeat is told; the user's file over the system's is the rule.
            size_t first = i - 1;
            while (first > 0 && names[first - 1].key == names[i].key) --first;
            if (names[first].file == names[i].file) {
                AliasProblem p;
                p.name = names[i].name;
                p.file = files[names[i].file];
                p.line = names[i].line;
                p.message = p.file.string() + ": line " + IntToStr(p.line) + ": alias [" + rtl::to_utf8_replacing(names[i].name) +
                            "] is given a second time (the first is used); it is left out";
                problems.push_back(std::move(p));
            }
            continue;
        }
        out.push_back(std::move(names[i].name));
    }
    // Told in the order of the files and their lines.
    auto place = [&](const AliasProblem& p) {
        const size_t f = static_cast<size_t>(std::find(files.begin(), files.end(), p.file) - files.begin());
        return std::make_pair(f, p.line);
    };
    std::stable_sort(problems.begin(), problems.end(),
                     [&](const AliasProblem& x, const AliasProblem& y) { return place(x) < place(y); });
    report_problems(std::move(problems));
    return out;
}

std::optional<Alias> find_alias(const AnsiString& name) {
    std::optional<Alias> found;
    std::vector<AliasProblem> problems;
    const bool named = !env("PDXSCRIBE_ALIASES").empty();
    for (const auto& file : alias_files()) {
        std::error_code ec;
        if (!fs::exists(file, ec)) {
            if (named) throw Exception(file.string() + " (PDXSCRIBE_ALIASES): no such alias file");
            continue;
        }
        ParseOptions options;
        options.only = &name;
        options.track_repeats = false;  // the first of the name is the one, and reading stops there
        options.stop_at_first = true;
        parse_alias_fd(open_alias_file(file), file, [&](Alias&& a, int) { found = std::move(a); }, problems, options);
        if (found) break;
    }
    report_problems(std::move(problems));
    return found;
}

void sort_unique_names(std::vector<AnsiString>& names) {
    // By each name's small letters, made once (AnsiCompareText's order); stable, so that of
    // two spellings of one name the earlier file's stays.
    std::vector<std::pair<std::string, AnsiString>> keyed;
    keyed.reserve(names.size());
    for (auto& n : names) keyed.emplace_back(AnsiLowerCase(n), std::move(n));
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& x, const auto& y) {
        return std::string_view(x.first).compare(y.first) < 0;  // byte order, as AnsiCompareText
    });
    names.clear();
    for (size_t i = 0; i < keyed.size(); ++i)
        if (i == 0 || keyed[i].first != keyed[i - 1].first) names.push_back(std::move(keyed[i].second));
}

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
    report_problems(std::move(problems));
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
