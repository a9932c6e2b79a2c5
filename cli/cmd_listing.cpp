// pdx listing: the table-creation listing of a structure, a table, or every
// table of a database.
#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <memory>

#include "cli/command.h"
#include "cli/database_arg.h"
#include "cli/definition_json.h"
#include "cli/literal_check.h"
#include "cli/table_target.h"
#include "generator/create_statements.h"
#include "generator/ttable_definition.h"
#include "paradox/table_files.h"
#include "platform/bde/file_names.h"
#include "platform/rtl/codepage.h"
#include "platform/rtl/exception.h"

namespace fs = std::filesystem;

namespace cli {
namespace {

struct ListingArgs {
    std::string definition;
    TableTarget target;
    std::string all;  // --all ALIAS|DIR
    bool force = false;
    OutputOptions output;
};

// The listing of one structure, with a warning for each name that will not
// survive as a string literal. `where` names the source in the warnings.
TStringList make_listing(const AnsiString& table_name, TableDefinition& def, const std::string& where) {
    for (const auto& w : literal_warnings(table_name, def)) warn("warning: " + where + ": " + w);
    TStringList lines;
    write_create_statements(table_name, def, lines);
    return lines;
}

int run_definition(const ListingArgs& args) {
    const std::string text = read_input(args.definition);
    const std::string name = args.definition == "-" ? std::string("standard input") : args.definition;
    Definition def;
    try {
        def = parse_definition(text);
    } catch (const DefinitionError& e) {
        throw CommandError{kFailed, name + ": " + e.what()};
    }
    InMemoryTableDefinition table(def.fields, def.indexes);
    emit(render(make_listing(def.table, table, name), args.output), args.output);
    return kOk;
}

int run_table(const ListingArgs& args) {
    auto table = args.target.open();
    TTableDefinition def(*table);
    TStringList lines;
    try {
        lines = make_listing(args.target.table_name(), def, table->Opened().files.db.string());
    } catch (const Exception& e) {
        throw CommandError{kFailed, e.Message};
    }
    emit(render(lines, args.output), args.output);
    return kOk;
}

// A progress bar on stderr, drawn only when stderr is a terminal.
class Progress {
public:
    explicit Progress(int total) : total_(total), on_(::isatty(2) == 1 && total > 0) {}
    void step(int done, const std::string& name) {
        if (!on_) return;
        const int width = 30;
        const int filled = total_ ? done * width / total_ : width;
        std::cerr << "\r[" << std::string(static_cast<size_t>(filled), '#') << std::string(static_cast<size_t>(width - filled), ' ')
                  << "] " << done << "/" << total_ << " " << name.substr(0, 30) << "\x1b[K" << std::flush;
    }
    void clear() {
        if (on_) std::cerr << "\r\x1b[K" << std::flush;
    }

private:
    int total_;
    bool on_;
};

int run_all(const ListingArgs& args) {
    if (args.output.file.empty()) throw CommandError{kBadUsage, "listing --all: give the output folder with -o OUTDIR"};
    const AnsiString db = database_name(args.all);
    TStringList tables;
    std::vector<bde::UnheldName> unheld;
    try {
        Session->GetTableNames(db, "*.db", false, false, tables, &unheld);
    } catch (const Exception& e) {
        throw CommandError{kFailed, e.Message};
    }
    std::error_code ec;
    fs::create_directories(args.output.file, ec);
    if (!fs::is_directory(args.output.file, ec))
        throw CommandError{kFailed, args.output.file + ": cannot make the output folder" + (ec ? ": " + ec.message() : "")};

    // A table whose file name cannot stand for it fails, named with the reason.
    int failed = static_cast<int>(unheld.size());
    for (const auto& u : unheld) warn(bde::shown_path(u.file) + ": " + u.reason);
    const int total = tables.Count() + failed;
    Progress progress(tables.Count());
    TTable table;
    table.CodePageOverride = args.target.encoding;
    table.DatabaseName = db;
    for (int i = 0; i < tables.Count(); ++i) {
        const AnsiString name = tables[i];
        progress.step(i, rtl::to_utf8(name));
        const std::string out = (fs::path(args.output.file) / (rtl::to_utf8(name) + ".txt")).string();
        try {
            table.Active = false;
            table.TableName = name;
            table.Active = true;
            TTableDefinition def(table);
            const TStringList lines = make_listing(name, def, table.Opened().files.db.string());
            write_file_atomically(out, render(lines, args.output), args.force);
        } catch (const Exception& e) {
            progress.clear();
            warn(e.Message);
            ++failed;
        } catch (const CommandError& e) {
            progress.clear();
            warn(e.message);
            ++failed;
        }
    }
    table.Active = false;
    progress.step(tables.Count(), "");
    progress.clear();
    if (failed) warn(std::to_string(failed) + " of " + std::to_string(total) + " tables failed");
    return failed ? kFailed : kOk;
}

int run_listing(const ListingArgs& args) {
    const int sources = !args.definition.empty() + !args.target.words.empty() + !args.all.empty();
    if (sources != 1)
        throw CommandError{kBadUsage, "listing: give one of ALIAS TABLE, FILE.db, --definition FILE or --all ALIAS|DIR"};
    if (!args.all.empty()) return run_all(args);
    if (args.force) throw CommandError{kBadUsage, "listing: --force goes with --all"};
    if (!args.target.words.empty()) return run_table(args);
    return run_definition(args);
}

}  // namespace

void add_listing_command(CLI::App& app, std::vector<std::pair<CLI::App*, Runner>>& commands) {
    auto args = std::make_shared<ListingArgs>();
    CLI::App* cmd = app.add_subcommand("listing", "Write the table-creation listing of a table or a structure");
    args->target.add_to(*cmd);
    cmd->add_option("--definition", args->definition, "A definition file (JSON); - reads standard input");
    cmd->add_option("--all", args->all, "Every table of ALIAS or DIR, one file a table in the folder given with -o");
    cmd->add_flag("--force", args->force, "With --all: replace listing files that exist");
    args->output.add_to(*cmd);
    commands.emplace_back(cmd, [args] { return run_listing(*args); });
}

}  // namespace cli
