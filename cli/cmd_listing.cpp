// pdx listing: the table-creation listing of a structure.
#include <memory>

#include "cli/command.h"
#include "cli/definition_json.h"
#include "generator/create_statements.h"

namespace cli {
namespace {

struct ListingArgs {
    std::string definition;
    OutputOptions output;
};

int run_listing(const ListingArgs& args) {
    if (args.definition.empty()) throw CommandError{kBadUsage, "listing: give --definition FILE"};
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
    args->output.add_to(*cmd);
    commands.emplace_back(cmd, [args] { return run_listing(*args); });
}

}  // namespace cli
