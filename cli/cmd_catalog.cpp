// pdx aliases, pdx tables: what the session knows.
#include <iostream>
#include <memory>

#include "cli/command.h"
#include "cli/database_arg.h"
#include "platform/bde/file_names.h"
#include "platform/bde/session.h"
#include "platform/rtl/exception.h"
#include "platform/rtl/printable.h"

namespace cli {
namespace {

// One name a line: a control character in a name is written as an escape ("\n", "\t", "\r",
// "\0", else "\xHH"), so that a name is never two lines. Such bytes are never part of a
// double-byte character, so the names' other bytes stay as they are.
int print_list(const TStrings& list, const OutputOptions& output) {
    TStringList shown;
    for (int i = 0; i < list.Count(); ++i) shown.Add(rtl::escape_controls(list[i]));
    emit(render(shown, output), output);
    return kOk;
}

}  // namespace

void add_catalog_commands(CLI::App& app, std::vector<std::pair<CLI::App*, Runner>>& commands) {
    auto aliases_out = std::make_shared<OutputOptions>();
    CLI::App* aliases = app.add_subcommand("aliases", "List the database aliases, one a line");
    aliases_out->add_to(*aliases, false);
    commands.emplace_back(aliases, [aliases_out] {
        TStringList names;
        try {
            Session->GetDatabaseNames(names);
        } catch (const Exception& e) {
            throw CommandError{kFailed, e.Message};
        }
        if (names.Count() == 0) warn_no_aliases();
        return print_list(names, *aliases_out);
    });

    struct TablesArgs {
        std::string database;
        OutputOptions output;
    };
    auto targs = std::make_shared<TablesArgs>();
    CLI::App* tables = app.add_subcommand("tables", "List the Paradox tables of an alias or a folder, one a line");
    tables->add_option("database", targs->database, "ALIAS or DIR")->required();
    targs->output.add_to(*tables, false);
    commands.emplace_back(tables, [targs] {
        const AnsiString db = database_name(targs->database);
        TStringList names;
        std::vector<bde::UnheldName> unheld;
        try {
            Session->GetTableNames(db, "*.db", false, false, names, &unheld);
        } catch (const Exception& e) {
            throw CommandError{kFailed, e.Message};
        }
        // Files whose names cannot stand for them are named on stderr.
        for (const auto& u : unheld) warn(bde::shown_path(u.file) + ": " + u.reason);
        print_list(names, targs->output);
        return unheld.empty() ? kOk : kFailed;
    });
}

}  // namespace cli
