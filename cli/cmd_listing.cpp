// pdx listing: the table-creation listing of a structure, a table, or every
// table of a database.
#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <algorithm>
#include <exception>
#include <memory>
#include <string_view>
#include <unordered_set>
#include <thread>

#include "cli/command.h"
#include "cli/database_arg.h"
#include "cli/definition_json.h"
#include "cli/listing_folder.h"
#include "cli/literal_check.h"
#include "cli/work_pool.h"
#include "cli/table_target.h"
#include "generator/create_statements.h"
#include "generator/ttable_definition.h"
#include "paradox/error.h"
#include "paradox/table_files.h"
#include "platform/bde/file_names.h"
#include "platform/bde/paradox_mapping.h"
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
    int jobs = 0;  // --all: tables read at once; 0: as many as pay, up to four a processor
    bool every_index = false;  // also the indexes without any of the listed options
    OutputOptions output;
};

// The listing of one structure, with a warning for each name that will not
// survive as a string literal. `where` names the source in the warnings.
TStringList make_listing(const AnsiString& table_name, TableDefinition& def, const std::string& where, bool every_index) {
    for (const auto& w : literal_warnings(table_name, def)) warn("warning: " + where + ": " + w);
    TStringList lines;
    write_create_statements(table_name, def, lines, every_index);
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
    emit(render(make_listing(def.table, table, name, args.every_index), args.output), args.output);
    return kOk;
}

int run_table(const ListingArgs& args) {
    auto table = args.target.open();
    TTableDefinition def(*table);
    TStringList lines;
    try {
        lines = make_listing(args.target.table_name(), def, table->Opened().files.db.string(), args.every_index);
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

// What one table of a run over many gives: the lines it has for stderr, in order, and the
// listing waiting under its temporary name.
struct TableOutcome {
    struct Line {
        std::string text;
        bool error;  // an error clears the progress bar first; a warning does not
    };
    std::vector<Line> lines;
    bool failed = false;
    std::string out;   // the listing's file
    std::string text;  // the listing, from its reading until its writing
    bool listed = false;
    std::string temp;  // where it waits until the run's flush; empty when nothing was written
    std::exception_ptr unexpected;  // anything but a table's failure, to end the run as before
};

// The threads that create and write a run's listings. Measured on ext4 over 3,000 tables, warm:
// one writer took 2.7 times the wall time of four, two 1.5 times; eight were no faster than
// four and took a quarter more system time.
constexpr int kWriters = 4;
// The tables whose outcomes the run takes together.
constexpr int kBatch = 32;

int run_all(const ListingArgs& args) {
    if (args.output.file.empty()) throw CommandError{kBadUsage, "listing --all: give the output folder with -o OUTDIR"};
    const AnsiString db = database_name(args.all);
    TStringList tables;
    std::vector<bde::UnheldName> unheld;
    bde::Alias alias;
    std::shared_ptr<const paradox::FolderSnapshot> folder;
    try {
        // The folder is listed once for the whole run; when it cannot be, GetTableNames says why.
        alias = Session->ResolveDatabase(db);
        // Its table files are all a run needs, and a folder that has not changed since a run
        // or a lookup wrote its kept index is not read again.
        try {
            folder = paradox::snapshot_table_files(alias.path);
        } catch (const paradox::Error&) {
        }
        Session->GetTableNames(db, "*.db", false, false, tables, &unheld, folder.get());
        if (!folder) folder = paradox::snapshot_table_files(alias.path);
    } catch (const Exception& e) {
        throw CommandError{kFailed, e.Message};
    } catch (const paradox::Error& e) {
        throw CommandError{kFailed, e.what()};
    }
    ListingFolder outdir(args.output.file, folder.get());
    const int codepage = args.target.encoding > 0 ? args.target.encoding : alias.codepage;

    const int n = tables.Count();
    std::vector<TableOutcome> outcomes(static_cast<size_t>(n));
    std::vector<std::string> names(static_cast<size_t>(n));
    std::vector<bool> claimed_before(static_cast<size_t>(n));
    {
        // A listing name a run meets twice (two spellings of a table on a case-sensitive disk)
        // is taken by the first; the second is refused as an existing file would be.
        const std::string folder_prefix = (fs::path(args.output.file) / "").string();
        std::unordered_set<std::string_view> claimed;
        claimed.reserve(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i) {
            const size_t k = static_cast<size_t>(i);
            names[k] = rtl::to_utf8(tables[i]);
            claimed_before[k] = !claimed.insert(names[k]).second;
            outcomes[k].out.reserve(folder_prefix.size() + names[k].size() + 4);
            outcomes[k].out.append(folder_prefix).append(names[k]).append(".txt");
        }
    }

    // One table: its structure from the run's listing of the folder, and its listing's text.
    // Runs on the pool's reading threads; touches only its own outcome.
    auto read_one = [&](int i) {
        TableOutcome& o = outcomes[static_cast<size_t>(i)];
        try {
            try {
                bde::TableStructure s = bde::read_table_structure(*folder, names[static_cast<size_t>(i)], codepage);
                const std::string where = s.opened.files.db.string();
                InMemoryTableDefinition def(std::move(s.fields), std::move(s.indexes));
                for (const auto& w : literal_warnings(tables[i], def)) o.lines.push_back({"warning: " + where + ": " + w, false});
                TStringList lines;
                write_create_statements(tables[i], def, lines, args.every_index);
                o.text = render(lines, args.output);
                o.listed = true;
            } catch (const Exception& e) {
                o.lines.push_back({e.Message, true});
                o.failed = true;
            }
        } catch (...) {
            o.unexpected = std::current_exception();
        }
    };
    // The listing of one table into a temporary file. Runs on the pool's writing threads.
    auto write_one = [&](int i) {
        TableOutcome& o = outcomes[static_cast<size_t>(i)];
        if (!o.listed) return;
        try {
            try {
                const bool taken = claimed_before[static_cast<size_t>(i)] && !args.force;
                o.temp = outdir.stage(names[static_cast<size_t>(i)] + ".txt", o.out, o.text, args.force && !taken, taken,
                                      !claimed_before[static_cast<size_t>(i)]);
            } catch (const CommandError& e) {
                o.lines.push_back({e.message, true});
                o.failed = true;
            }
        } catch (...) {
            o.unexpected = std::current_exception();
        }
        std::string().swap(o.text);
    };

    // A table whose file name cannot stand for it fails, named with the reason.
    for (const auto& u : unheld) warn(bde::shown_path(u.file) + ": " + u.reason);
    Progress progress(n);
    int failed = static_cast<int>(unheld.size());
    {
        // Most of a table's time is spent waiting for its files when they are not in the cache:
        // then up to four readers a processor keep the disk busy (over 3,000 tables read from
        // the disk, 60 readers took 0.8 times the time of 30 on 15 processors). From the cache a few readers
        // keep ahead of the writers, and more would only contend with them for the process's
        // file table and the processors: the reading starts on as many threads as there are
        // writers and gains threads only while the writers wait for it. Writing is another
        // matter: files made at once in one folder contend for it, and a few writers finish
        // sooner than many. -j sets the readers outright.
        const int jobs = args.jobs > 0 ? args.jobs : 4 * static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
        WorkPool pool(jobs, n, read_one, kWriters, write_one, args.jobs > 0 ? 0 : kWriters);
        for (int i = 0; i < n; ++i) {
            progress.step(i, names[static_cast<size_t>(i)]);
            // Waiting for a run of tables at once wakes this thread once for the run, not for
            // each table; their lines still come in order.
            if (i % kBatch == 0) pool.wait_for(std::min(n - 1, i + kBatch - 1));
            pool.wait_for(i);
            TableOutcome& o = outcomes[static_cast<size_t>(i)];
            if (o.unexpected) {
                pool.stop();
                progress.clear();
                std::rethrow_exception(o.unexpected);
            }
            for (const auto& line : o.lines) {
                if (line.error) progress.clear();
                warn(line.text);
            }
            if (o.failed) ++failed;
        }
    }
    progress.step(n, "");
    progress.clear();

    // Everything written goes to disk together; then each listing takes its name.
    std::vector<ListingFolder::Staged> staged;
    for (int i = 0; i < n; ++i) {
        const TableOutcome& o = outcomes[static_cast<size_t>(i)];
        if (!o.temp.empty()) staged.push_back({o.temp, names[static_cast<size_t>(i)] + ".txt", o.out});
    }
    for (const std::string& message : outdir.commit(staged, args.force)) {
        warn(message);
        ++failed;
    }
    if (failed) warn(std::to_string(failed) + " of " + std::to_string(n + static_cast<int>(unheld.size())) + " tables failed");
    return failed ? kFailed : kOk;
}

int run_listing(const ListingArgs& args) {
    const int sources = !args.definition.empty() + !args.target.words.empty() + !args.all.empty();
    if (sources != 1)
        throw CommandError{kBadUsage, "listing: give one of ALIAS TABLE, FILE.db, --definition FILE or --all ALIAS|DIR"};
    if (!args.all.empty()) return run_all(args);
    if (args.force) throw CommandError{kBadUsage, "listing: --force goes with --all"};
    if (args.jobs) throw CommandError{kBadUsage, "listing: -j goes with --all"};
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
    cmd->add_option("-j,--jobs", args->jobs, "With --all: read this many tables at once (default: as many as the disk needs, up to four a processor)")
        ->check(CLI::PositiveNumber);
    cmd->add_flag("--indexes-without-options", args->every_index,
                  "Also write the indexes that have none of the listed options (left out by default)");
    args->output.add_to(*cmd);
    commands.emplace_back(cmd, [args] { return run_listing(*args); });
}

}  // namespace cli
