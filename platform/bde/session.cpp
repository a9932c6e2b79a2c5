#include "platform/bde/session.h"

#include <algorithm>
#include <utility>

#include "paradox/error.h"
#include "paradox/table_files.h"
#include "platform/bde/file_names.h"
#include "platform/rtl/codepage.h"
#include "platform/rtl/exception.h"
#include "platform/rtl/sysutils.h"

namespace fs = std::filesystem;

namespace {
TSession default_session;
}
TSession* const Session = &default_session;

namespace bde {

namespace {

// matches_pattern for a name and a pattern lower-cased already.
bool matches_lowered(const std::string& n, const std::string& p) {
    // Iterative match with one back-tracking point for the last '*'.
    size_t i = 0, j = 0, star = std::string::npos, mark = 0;
    while (i < n.size()) {
        if (j < p.size() && (p[j] == '?' || p[j] == n[i])) {
            ++i;
            ++j;
        } else if (j < p.size() && p[j] == '*') {
            star = j++;
            mark = i;
        } else if (star != std::string::npos) {
            j = star + 1;
            i = ++mark;
        } else {
            return false;
        }
    }
    while (j < p.size() && p[j] == '*') ++j;
    return j == p.size();
}

// How many of the pattern's last characters are lower-case ASCII letters (but i), digits or
// dots: characters that stand for themselves and that only their ASCII capitals lower-case to
// in every ANSI code page.
size_t literal_tail(const std::string& lowered_pattern) {
    size_t n = 0;
    for (auto it = lowered_pattern.rbegin(); it != lowered_pattern.rend(); ++it, ++n) {
        const char c = *it;
        if (!((c >= 'a' && c <= 'z' && c != 'i') || (c >= '0' && c <= '9') || c == '.')) break;
    }
    return n;
}

// True when the file name, as the folder holds it, cannot match a pattern whose last `tail`
// characters stand for themselves: its last bytes are ASCII and differ from them. ASCII keeps
// its place at the end of the name's ANSI form, so the name is left out without converting it.
bool cannot_match(const std::string& file_name, const std::string& lowered_pattern, size_t tail) {
    if (file_name.size() < tail) return false;
    for (size_t k = 1; k <= tail; ++k) {
        const auto c = static_cast<unsigned char>(file_name[file_name.size() - k]);
        if (c >= 0x80) return false;  // decided by the whole match
        const char lower = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : static_cast<char>(c);
        if (lower != lowered_pattern[lowered_pattern.size() - k]) return true;
    }
    return false;
}

}  // namespace

bool matches_pattern(const AnsiString& name, const AnsiString& pattern) {
    return matches_lowered(AnsiLowerCase(name), AnsiLowerCase(pattern));
}

}  // namespace bde

std::vector<bde::Alias> TSession::all_aliases() {
    std::vector<bde::Alias> all = bde::load_aliases();
    for (const auto& a : session_aliases_) {
        auto same = [&](const bde::Alias& x) { return AnsiSameText(x.name, a.name); };
        all.erase(std::remove_if(all.begin(), all.end(), same), all.end());
        all.push_back(a);
    }
    std::sort(all.begin(), all.end(),
              [](const bde::Alias& x, const bde::Alias& y) { return AnsiCompareText(x.name, y.name) < 0; });
    return all;
}

void TSession::GetDatabaseNames(TStrings& list) {
    // The names alone, so that a large alias file costs the memory of its names only.
    std::vector<AnsiString> names;
    for (const auto& a : session_aliases_) names.push_back(a.name);
    for (auto& n : bde::alias_names()) names.push_back(std::move(n));
    bde::sort_unique_names(names);
    list.Clear();
    for (auto& n : names) list.Add(n);
}

bde::Alias TSession::ResolveDatabase(const AnsiString& database) {
    if (database.empty()) throw Exception("No database name given");
    bde::Alias found;
    bool have = false;
    for (const auto& a : session_aliases_) {
        if (AnsiSameText(a.name, database)) {
            found = a;
            have = true;
        }
    }
    // Streamed, keeping the one alias wanted, however large the alias files are.
    if (!have) {
        if (auto a = bde::find_alias(database)) {
            found = std::move(*a);
            have = true;
        }
    }
    if (!have) {
        // A folder given by its path stands for itself.
        if (database.find('/') == std::string::npos) {
            if (const std::string problem = bde::alias_problem(database); !problem.empty())
                throw Exception("Unknown database: " + rtl::shown(database) + ": " + problem);
            throw Exception("Unknown database: " + rtl::shown(database) + " is no alias (see " + bde::user_alias_file().string() + ")");
        }
        found.name = database;
        found.path = rtl::to_utf8(database);
    }
    std::error_code ec;
    const auto st = fs::status(found.path, ec);
    const std::string what = have ? "Database " + rtl::shown(found.name) + ": folder " + found.path.string()
                                  : "Folder " + found.path.string();
    if (ec && ec != std::errc::no_such_file_or_directory)
        throw Exception(what + ": " + ec.message());
    if (!fs::exists(st)) throw Exception(what + " does not exist");
    if (!fs::is_directory(st)) throw Exception(what + " is not a folder");
    return found;
}

void TSession::GetTableNames(const AnsiString& database, const AnsiString& pattern, bool extensions, bool,
                             TStrings& list, std::vector<bde::UnheldName>* unheld, const paradox::FolderSnapshot* folder) {
    const bde::Alias alias = ResolveDatabase(database);
    std::vector<AnsiString> names;
    const std::string lowered_pattern = AnsiLowerCase(pattern);
    // Names that end in .db are table files, which a folder's kept index holds: while it does,
    // the folder is not read (a folder of thousands of tables is read once, not at every list).
    std::shared_ptr<const paradox::FolderSnapshot> table_files;
    if (!folder && lowered_pattern.ends_with(".db")) {
        try {
            table_files = paradox::snapshot_table_files(alias.path);
            folder = table_files.get();
        } catch (const paradox::Error&) {
            // Listed below, where the reason is given in the session's words.
        }
    }
    const size_t tail = bde::literal_tail(lowered_pattern);
    auto consider = [&](const std::string& name, bool directory) {
        if (directory || bde::cannot_match(name, lowered_pattern, tail)) return;
        const bde::ListedName listed = bde::listed_name(name);
        AnsiString file = listed.name;
        if (!bde::matches_lowered(AnsiLowerCase(file), lowered_pattern)) return;
        if (file.rfind('.') == 0) return;  // ".db" alone is an extension without a table name
        if (unheld && !listed.problem.empty()) {
            unheld->push_back({alias.path / name, bde::unheld_name_reason(listed.problem)});
            return;
        }
        if (!extensions) {
            const auto dot = file.rfind('.');
            if (dot != std::string::npos && dot > 0) file.resize(dot);
        }
        names.push_back(file);
    };
    if (folder) {
        for (const auto& [stem, entries] : folder->by_stem)
            for (const auto& e : entries) consider(e.name, e.directory);
    } else {
        std::error_code ec;
        fs::directory_iterator it(alias.path, ec), end;
        if (ec) throw Exception("Database " + rtl::shown(alias.name) + ": cannot list " + alias.path.string() + ": " + ec.message());
        for (; it != end; it.increment(ec)) {
            if (ec) throw Exception("Database " + rtl::shown(alias.name) + ": cannot list " + alias.path.string() + ": " + ec.message());
            std::error_code sec;
            consider(it->path().filename().string(), it->is_directory(sec));
        }
    }
    // Sorted as AnsiCompareText sorts, then by the bytes: each name lower-cased once, not at
    // every comparison.
    std::vector<std::pair<std::string, size_t>> keys;
    keys.reserve(names.size());
    for (size_t i = 0; i < names.size(); ++i) keys.emplace_back(rtl::lower_case(names[i]), i);
    std::sort(keys.begin(), keys.end(), [&](const auto& a, const auto& b) {
        if (a.first != b.first) return a.first < b.first;
        return names[a.second] < names[b.second];
    });
    list.Clear();
    for (const auto& k : keys) list.Add(names[k.second]);
    if (unheld)
        std::sort(unheld->begin(), unheld->end(),
                  [](const bde::UnheldName& a, const bde::UnheldName& b) { return a.file < b.file; });
}

void TSession::AddStandardAlias(const AnsiString& name, const AnsiString& path, const AnsiString& driver) {
    if (name.empty()) throw Exception("An alias needs a name");
    if (!AnsiSameText(driver, "Paradox") && !AnsiSameText(driver, "STANDARD"))
        throw Exception("Alias " + rtl::shown(name) + ": driver " + rtl::shown(driver) + " is not known; use \"Paradox\"");
    for (const auto& a : all_aliases())
        if (AnsiSameText(a.name, name)) throw Exception("Alias " + rtl::shown(name) + " exists already");
    bde::Alias a;
    a.name = name;
    a.path = rtl::to_utf8(path);
    session_aliases_.push_back(a);
}

void TSession::DeleteAlias(const AnsiString& name) {
    auto same = [&](const bde::Alias& x) { return AnsiSameText(x.name, name); };
    session_aliases_.erase(std::remove_if(session_aliases_.begin(), session_aliases_.end(), same),
                           session_aliases_.end());
}
