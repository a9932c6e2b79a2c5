#include "platform/bde/aliases.h"

#include <fcntl.h>
#include <ini.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>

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

// What the INI parser hands over, section by section, in file order.
struct ParsedSection {
    std::string name;
    std::string path;
    std::string codepage;
};

struct ParseState {
    std::vector<ParsedSection> sections;
};

int on_value(void* user, const char* section, const char* name, const char* value) {
    auto* st = static_cast<ParseState*>(user);
    if (st->sections.empty() || st->sections.back().name != section) {
        auto it = std::find_if(st->sections.begin(), st->sections.end(),
                               [&](const ParsedSection& p) { return p.name == section; });
        if (it == st->sections.end()) {
            st->sections.push_back({section, "", ""});
        } else {
            // A section given twice: its later lines add to the first.
            std::rotate(it, it + 1, st->sections.end());
        }
    }
    const std::string key = lower_ascii(name);
    if (key == "path") st->sections.back().path = value;
    if (key == "codepage") st->sections.back().codepage = value;
    return 1;
}

// The parser reads lines of at most this many bytes; a longer line would be
// cut and its rest taken for a line of its own.
constexpr size_t kMaxLine = 199;

std::vector<Alias> parse_alias_stream(std::FILE* f, const fs::path& file);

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
    std::FILE* f = ::fdopen(fd, "rb");
    if (!f) {
        const int err = errno;
        ::close(fd);
        throw Exception(where + ": " + std::strerror(err));
    }
    return parse_alias_stream(f, file);
}

std::vector<Alias> parse_alias_text(const std::string& text, const fs::path& file) {
    if (text.empty()) return {};
    std::FILE* f = ::fmemopen(const_cast<char*>(text.data()), text.size(), "rb");
    if (!f) throw Exception(file.string() + ": " + std::strerror(errno));
    return parse_alias_stream(f, file);
}

namespace {

// Parses the alias file open as f, and closes f.
std::vector<Alias> parse_alias_stream(std::FILE* f, const fs::path& file) {
    const std::string where = file.string();
    // First pass: line lengths and the sections, so that a section without
    // any key is reported too.
    std::vector<std::string> section_names;
    {
        std::string line;
        int number = 0;
        int c;
        auto finish = [&] {
            ++number;
            if (line.size() > kMaxLine) {
                std::fclose(f);
                throw Exception(where + ": line " + IntToStr(number) + " is longer than " +
                                IntToStr(static_cast<long long>(kMaxLine)) + " bytes");
            }
            size_t b = line.find_first_not_of(" \t\r");
            if (b != std::string::npos && line[b] == '[') {
                const size_t e = line.find(']', b);
                if (e != std::string::npos) section_names.push_back(line.substr(b + 1, e - b - 1));
            }
            line.clear();
        };
        while ((c = std::fgetc(f)) != EOF) {
            if (c == '\n') finish();
            else {
                line += static_cast<char>(c);
                if (line.size() > kMaxLine) finish();  // refused before the whole line is held
            }
        }
        if (!line.empty()) finish();
    }
    std::rewind(f);
    ParseState st;
    const int err = ini_parse_file(f, on_value, &st);
    std::fclose(f);
    if (err < 0) throw Exception(where + ": cannot be read");
    if (err > 0) throw Exception(where + ": line " + IntToStr(err) + " is not an INI line (\"[NAME]\" or \"KEY=value\")");
    for (const auto& name : section_names) {
        if (std::none_of(st.sections.begin(), st.sections.end(), [&](const ParsedSection& p) { return p.name == name; }))
            st.sections.push_back({name, "", ""});
    }

    std::vector<Alias> out;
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
            if (*end != '\0' || n <= 0 || n > 65535 || !rtl::codepage_supported(static_cast<int>(n)))
                throw Exception(where + ": alias [" + sec.name + "]: CODEPAGE " + sec.codepage +
                                " is not a code page this system knows");
            a.codepage = static_cast<int>(n);
        }
        a.defined_in = file;
        out.push_back(std::move(a));
    }
    return out;
}

}  // namespace

std::vector<Alias> load_aliases() {
    std::vector<Alias> all;
    std::set<std::string> seen;
    const bool named = !env("PDXSCRIBE_ALIASES").empty();
    for (const auto& file : alias_files()) {
        std::error_code ec;
        if (!fs::exists(file, ec)) {
            if (named) throw Exception(file.string() + " (PDXSCRIBE_ALIASES): no such alias file");
            continue;
        }
        for (auto& a : read_alias_file(file)) {
            const std::string key = AnsiLowerCase(a.name);
            if (seen.insert(key).second) all.push_back(std::move(a));
        }
    }
    std::sort(all.begin(), all.end(), [](const Alias& x, const Alias& y) { return AnsiCompareText(x.name, y.name) < 0; });
    return all;
}

}  // namespace bde
