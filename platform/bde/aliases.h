#pragma once
// The alias table: database names and the folders they stand for.
//
// Aliases live in an INI file, one section per alias:
//
//   [PELMORA]
//   PATH=/home/me/.local/share/pdxscribe/pelmora
//   CODEPAGE=1252        ; optional: the code page of the tables' text
//
// The file is found in this order: the file named by PDXSCRIBE_ALIASES (then
// no other is read), else $XDG_CONFIG_HOME/pdxscribe/aliases.ini (default
// ~/.config) and /etc/xdg/pdxscribe/aliases.ini, the user's file winning
// where both name the same alias. Names are compared without regard to
// letter case. A relative PATH is taken from the alias file's folder. The
// file is UTF-8; alias names become Windows-1252.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/rtl/ansi_string.h"

namespace bde {

struct Alias {
    AnsiString name;
    std::filesystem::path path;
    int codepage = 0;  // 0: the tables' own
    std::filesystem::path defined_in;  // the alias file, empty for aliases of the running session
};

// The alias files to read, in order of precedence, from the environment.
std::vector<std::filesystem::path> alias_files();
// The user's own alias file ($XDG_CONFIG_HOME/pdxscribe/aliases.ini), the one
// that set-up writes; PDXSCRIBE_ALIASES when that is set.
std::filesystem::path user_alias_file();

// A section of an alias file that gives no usable alias, and why.
struct AliasProblem {
    AnsiString name;      // the alias it would have been ("" when its name is unusable)
    std::string message;  // "FILE: line N: alias [NAME] has no PATH; it is left out"
    std::filesystem::path file;
    int line = 0;
};

// Reads one alias file. A section that gives no usable alias (no PATH or an
// empty one, a bad CODEPAGE, a name that is empty or not held by the ANSI code
// page, a name given a second time) is left out and added to `problems`; the
// other aliases stand. Throws Exception naming the file and the line for a
// file that is not INI (also a line too long to be one); naming the file for
// a folder, a named pipe or a socket in its place (a pipe is refused, never
// waited on).
std::vector<Alias> read_alias_file(const std::filesystem::path& file, std::vector<AliasProblem>* problems = nullptr);
// The same for the bytes of an alias file read already; `file` names it in errors and is the
// folder a relative PATH is taken from.
std::vector<Alias> parse_alias_text(const std::string& text, const std::filesystem::path& file,
                                    std::vector<AliasProblem>* problems = nullptr);
// The same, handing each alias to `each` as soon as its section ends: the file is streamed,
// and what is held meanwhile is one section and the names met so far.
void for_each_alias(const std::filesystem::path& file, const std::function<void(Alias&&)>& each,
                    std::vector<AliasProblem>& problems);

// Who hears of the problems load_aliases meets (pdx prints them as warnings); each is told
// once a process. None by default.
void set_alias_problem_sink(std::function<void(const std::string&)> sink);
// The problem the last load_aliases met with a section of that name (ignoring case), or "".
std::string alias_problem(const AnsiString& name);

// Reads the files of alias_files() that exist; the earlier file wins for a
// name given twice. A file named by PDXSCRIBE_ALIASES that does not exist is
// an error. The result is sorted by name, ignoring case.
std::vector<Alias> load_aliases();
// The names of those aliases alone, sorted ignoring case, each once: what is held is the
// names, however large the files are. Throws as load_aliases does.
std::vector<AnsiString> alias_names();
// The alias of that name (ignoring case) as load_aliases would give it, or nullopt; what is
// held meanwhile is one section and the names met. Throws as load_aliases does.
std::optional<Alias> find_alias(const AnsiString& name);
// Sorts names ignoring case and keeps the first of each.
void sort_unique_names(std::vector<AnsiString>& names);

}  // namespace bde
