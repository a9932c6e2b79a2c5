// pdx listing: the table-creation listing of a structure.
#include <memory>

#include "platform/rtl/exception.h"

#include "cli/command.h"
#include "cli/definition_json.h"
#include "cli/table_target.h"
#include "generator/create_statements.h"
#include "generator/ttable_definition.h"

namespace cli {
namespace {

struct ListingArgs {
    std::string definition;
    TableTarget target;
    OutputOptions output;
};

int run_table_listing(const ListingArgs& args) {
    auto table = args.target.open();
    TTableDefinition def(*table);
    TStringList lines;
    try {
        write_create_statements(args.target.table_name(), def, lines);
    } catch (const Exception& e) {
        throw CommandError{kFailed, e.Message};
    }
    emit(render(lines, args.output), args.output);
    return kOk;
}

int run_listing(const ListingArgs& args) {
    if (!args.definition.empty() && !args.target.words.empty())
        throw CommandError{kBadUsage, "listing: give a table or --definition FILE, not both"};
    if (!args.target.words.empty()) return run_table_listing(args);
    if (args.definition.empty()) throw CommandError{kBadUsage, "listing: give ALIAS TABLE, FILE.db or --definition FILE"};
    const std::string text = read_input(args.definition);
    const std::string name = args.definition == "-" ? std::string("standard input") : args.definition;
    Definition def;
    try {
        def = parse_definition(text);
    } catch (const DefinitionError& e) {
        throw CommandError{kFailed, name + ": " + e.what()};
    }
    InMemoryTableDefinition table(def.fields, def.indexes);
    TStringList lines;
    write_create_statements(def.table, table, lines);
    emit(render(lines, args.output), args.output);
    return kOk;
}

}  // namespace

void add_listing_command(CLI::App& app, std::vector<std::pair<CLI::App*, Runner>>& commands) {
    auto args = std::make_shared<ListingArgs>();
    CLI::App* cmd = app.add_subcommand("listing", "Write the table-creation listing of a structure");
    cmd->add_option("--definition", args->definition, "A definition file (JSON); - reads standard input");
    args->target.add_to(*cmd);
    args->output.add_to(*cmd);
    commands.emplace_back(cmd, [args] { return run_listing(*args); });
}

}  // namespace cli
