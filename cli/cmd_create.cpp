// pdx create: an empty table of the structure a definition file describes.
#include <iostream>
#include <memory>

#include "cli/command.h"
#include "cli/database_arg.h"
#include "cli/definition_json.h"
#include "paradox/table_files.h"
#include "platform/bde/table.h"
#include "platform/rtl/codepage.h"
#include "platform/rtl/exception.h"

namespace cli {
namespace {

// Builds an empty Paradox table from a JSON definition. The text is read and parsed into field and
// index definitions, the table name is checked to be a plain file name, and only then does a
// TTable filled from the definition create the files. Problems in the definition are reported with
// the name of its source, those of creation with the table layer's own message.
struct CreateArgs {
    std::string definition;
    std::string database;
    bool force = false;
};

int run_create(const CreateArgs& args) {
    const std::string text = read_input(args.definition);
    // Used in messages only: "-" would tell the user little, so it reads "standard input" there.
    const std::string source = args.definition == "-" ? std::string("standard input") : args.definition;
    Definition def;
    try {
        def = parse_definition(text);
    } catch (const DefinitionError& e) {
        throw CommandError{kFailed, source + ": " + e.what()};
    }
    // By character: the second byte of a double-byte character may be 0x5C.
    if (def.table.empty() || def.table == "." || def.table == ".." ||
        rtl::to_utf8_replacing(def.table).find_first_of("/\\") != std::string::npos)
        throw CommandError{kFailed, source + ": \"table\" must be a plain file name, not \"" + rtl::to_utf8(def.table) + "\""};

    TTable table;
    table.DatabaseName = database_name(args.database);
    table.TableName = def.table;
    table.TableType = ttParadox;
    table.ReplaceCompanions = args.force;
    // Field definitions are copied whole and in the definition's order, which becomes the order of
    // the columns.
    for (const TFieldDef& f : def.fields) *table.FieldDefs->AddFieldDef() = f;
    for (const TIndexDef& x : def.indexes) table.IndexDefs->Add(x.Name, x.Fields, x.Options);
    try {
        table.CreateTable();
        // The new table is opened so that the path printed is the one the table layer resolved,
        // then closed again.
        table.Active = true;
        std::cout << "created " << table.Opened().files.db.string() << "\n";
        table.Active = false;
    } catch (const Exception& e) {
        // The hint depends on the wording of the exception's message, so a change of that wording
        // silently drops it. With --force already given it would be no help and is left out.
        if (!args.force && e.Message.find("without its data file") != std::string::npos)
            throw CommandError{kFailed, e.Message + " (--force removes them)"};
        throw CommandError{kFailed, e.Message};
    }
    return kOk;
}

}  // namespace

void add_create_command(CLI::App& app, std::vector<std::pair<CLI::App*, Runner>>& commands) {
    // Shared with the runner, because the options write into these fields after this function has
    // returned.
    auto args = std::make_shared<CreateArgs>();
    CLI::App* cmd = app.add_subcommand("create", "Create an empty table of the structure a definition file describes");
    cmd->add_option("--definition", args->definition, "The definition file (JSON, as pdx describe --json writes it); - reads standard input")
        ->required();
    cmd->add_option("database", args->database, "DIR (or ALIAS): the folder the table is created in")->required();
    cmd->add_flag("--force", args->force,
                  "Remove files of a table of that name that are there without its .DB (.PX, .MB, .VAL, .Xnn, ...); "
                  "an existing .DB is never replaced");
    commands.emplace_back(cmd, [args] { return run_create(*args); });
}

}  // namespace cli
