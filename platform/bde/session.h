#pragma once
// TSession: the databases (aliases) the engine knows, and their tables.
//
// A database name is an alias of the alias files (aliases.h), an alias added
// to the running session with AddStandardAlias, or the path of a folder.
// Every failure throws Exception with a message that names the alias or the
// folder and the reason.
#include <filesystem>
#include <vector>

#include "paradox/table_files.h"
#include "platform/bde/aliases.h"
#include "platform/rtl/strings.h"

namespace bde {
// A table file whose name the ANSI code page cannot hold exactly (or that is
// not valid UTF-8): listed with '?' in its name, but not usable by that name.
struct UnheldName {
    std::filesystem::path file;  // the real file
    std::string reason;          // UTF-8, for a message after the file's name
};
}  // namespace bde

class TSession {
public:
    // Replaces the entries of list with the names of every database the
    // session knows, sorted ignoring case. Aliases of the running session
    // come with those of the alias files.
    void GetDatabaseNames(TStrings& list);

    // Replaces the entries of list with the names of the database's tables
    // whose file names match pattern ("*.db"), ignoring letter case; without
    // their extension unless extensions is true; sorted ignoring case.
    // Folders are never listed. Paradox keeps no system tables, so
    // system_tables changes nothing. A file name that the ANSI code page
    // cannot hold is listed with '?' for each character it cannot hold (see
    // file_names.h); when unheld is given, such a file goes there instead.
    // A run that lists the folder already gives that listing as `folder` (of the database's
    // folder), and the folder is not listed again. Without one, a pattern that ends in ".db"
    // takes the folder's table files from its kept index while that holds (see
    // paradox/folder_index.h), and writes the index where it reads the folder.
    void GetTableNames(const AnsiString& database, const AnsiString& pattern, bool extensions, bool system_tables,
                       TStrings& list, std::vector<bde::UnheldName>* unheld = nullptr,
                       const paradox::FolderSnapshot* folder = nullptr);

    // Adds an alias for the running session only (nothing is written). The
    // driver must be "Paradox" or "STANDARD". Throws when the name is taken.
    void AddStandardAlias(const AnsiString& name, const AnsiString& path, const AnsiString& driver);
    // Removes an alias of the running session; a name that is not one is
    // left alone. Aliases of the alias files cannot be deleted here.
    void DeleteAlias(const AnsiString& name);

    // The folder and code-page override a database name stands for. Throws
    // for an unknown name and for a folder that does not exist.
    bde::Alias ResolveDatabase(const AnsiString& database);

private:
    std::vector<bde::Alias> all_aliases();
    std::vector<bde::Alias> session_aliases_;
};

// The default session.
extern TSession* const Session;

namespace bde {
// True when name matches pattern: '*' any run of bytes, '?' one byte, the
// rest compared ignoring case (AnsiSameText).
bool matches_pattern(const AnsiString& name, const AnsiString& pattern);
}  // namespace bde
