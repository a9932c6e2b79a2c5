#pragma once
// Naming a table on the command line: ALIAS TABLE, or the path of a .db file.
#include <CLI/CLI.hpp>

#include <memory>
#include <string>
#include <vector>

#include "platform/bde/table.h"

namespace cli {

struct TableTarget {
    std::vector<std::string> words;  // [ALIAS, TABLE] or [FILE.db]
    int encoding = 0;                // --encoding: code page over the table's own

    // Adds the positional words and --encoding to a sub-command.
    void add_to(CLI::App& cmd);
    // Opens the table; throws CommandError (status 1) naming the file and the
    // reason, or (status 2) for a wrong number of words.
    std::unique_ptr<TTable> open() const;
    // The table's name for the listing: TABLE, or the file's name without its extension.
    AnsiString table_name() const;
};

// Adds --encoding CODEPAGE to a sub-command; the value must be a code page this system knows.
void add_encoding_option(CLI::App& cmd, int& encoding);

}  // namespace cli
