// pdx export: tables, structure and records, into SQLite, PostgreSQL (a server or a script)
// or CSV files.
#include <fnmatch.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iomanip>
#include <iostream>
#include <memory>
#include <optional>

#include "cli/command.h"
#include "cli/database_arg.h"
#include "cli/table_target.h"
#include "export/common/export_error.h"
#include "export/common/names.h"
#include "export/constraints/foreign_keys.h"
#include "export/csv/csv_writer.h"
#include "export/lower_case_names.h"
#include "export/postgres_direct/postgres_direct_writer.h"
#include "export/schema_only.h"
#include "export/postgres_script/postgres_script_writer.h"
#include "export/sqlite/sqlite_writer.h"
#include "export/table_export.h"
#include "paradox/error.h"
#include "paradox/table_files.h"
#include "platform/bde/file_names.h"
#include "platform/bde/paradox_mapping.h"
#include "platform/bde/session.h"
#include "platform/rtl/codepage.h"
#include "platform/rtl/exception.h"

namespace fs = std::filesystem;

namespace cli {
namespace {

// The export finished, but something did not go across as stored (see the warnings).
constexpr int kFinishedWithLosses = 3;

// Copies Paradox tables into one chosen target. run_export checks the options, find_sources and
// choose_tables settle which tables go, and export_sources builds the writer, wraps it as the
// options ask and passes the tables through it one after another. A table that fails is reported
// and counted while the rest go on. One ExportProgress object gathers warnings, losses and timings
// for the whole run, and the exit code is drawn from the failures first and the losses second.
struct ExportArgs {
    // One word is an alias, a folder or a .db file; with two, the first is the database and the
    // second the table.
    std::vector<std::string> words;
    std::string sqlite;
    bool postgres = false;
    std::optional<std::string> connect;  // a URI or key=value words; "" takes everything from PG* variables
    std::string csv;
    std::string output;
    bool force = false;
    // Zero means no code page was given, and the alias's own is used instead.
    int encoding = 0;
    std::vector<std::string> tables, excludes;
    std::string schema;
    bool lower_case = false;
    bool schema_only = false, data_only = false;
    bool summary = false;
};

// A progress bar on stderr while it is a terminal: the table, and its records done; warnings
// on their own lines.
class ExportProgress : public exporter::ExportObserver {
public:
    // Descriptor 2 is standard error. When it is no terminal, nothing is drawn or erased, but
    // warnings and the summary's figures are still collected.
    ExportProgress() : on_(::isatty(2) == 1) {}
    // The table about to be exported is the `index`th of `count`.
    void at(int index, int count) {
        index_ = index;
        count_ = count;
    }
    void table_started(const std::string& name, std::uint64_t records) override {
        name_ = name;
        total_ = records;
        // Resetting the time and forcing the draw show the new table at once, even if the last bar
        // was drawn a moment ago.
        last_ = {};
        draw(0, true);
    }
    void records_done(std::uint64_t done) override {
        // The mask lets through only multiples of 1024: 2048 reaches draw(), 2049 does not. This
        // spares a clock reading for nearly every record.
        if (on_ && (done & 0x3FF) == 0) draw(done, false);
    }
    // Counts as a warning and as a loss. A loss turns an otherwise successful run's exit code into
    // kFinishedWithLosses, which a plain warning does not.
    void loss(const std::string& message) override { loss(message, ""); }
    // A loss of `table` (the current one when empty).
    void loss(const std::string& message, const std::string& table) {
        warning(message, table);
        ++losses;
    }
    // Something the user should know that changes nothing exported.
    void warning(const std::string& message, const std::string& table = "") {
        // The bar is erased first, or the message would start at its end; the next draw puts it
        // back.
        clear();
        warn(message);
        ++warnings_;
        // A warning for a table that has no summary line yet counts in the total only, so the
        // total can exceed the sum of the lines.
        if (TableLine* line = find(table)) ++line->warnings;
    }

    // The summary's lines: a table begins, ends or fails.
    void begin(const std::string& name) {
        lines_.push_back({name});
        started_ = std::chrono::steady_clock::now();
    }
    void end(std::uint64_t rows, bool failed) {
        if (lines_.empty()) return;
        lines_.back().rows = rows;
        lines_.back().failed = failed;
        lines_.back().seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
    }
    // A line per table with its rows, time and warnings, then the totals.
    void print_summary(int unheld) const {
        // 5 is the length of "table" and of "total". Starting there keeps the subtraction in the
        // heading from going below zero when all names are shorter.
        std::size_t width = 5;
        for (const auto& l : lines_) width = std::max(width, l.name.size());
        std::uint64_t rows = 0;
        double seconds = 0;
        // Files whose names cannot be held never get a line of their own, so they are added to the
        // failures and to the table count here.
        int failed = unheld;
        char buf[64];
        auto line = [&](const std::string& name, const std::string& count, double s, const std::string& warnings) {
            std::snprintf(buf, sizeof buf, "%10.3f", s);
            std::cerr << "  " << name << std::string(width - std::min(width, name.size()), ' ') << "  " << std::setw(12) << count
                      << "  " << buf << "  " << std::setw(8) << warnings << "\n";
        };
        std::cerr << "pdx: summary\n  " << "table" << std::string(width - 5, ' ') << "  " << std::setw(12) << "rows"
                  << "  " << std::setw(10) << "seconds" << "  " << std::setw(8) << "warnings" << "\n";
        for (const auto& l : lines_) {
            line(l.name, l.failed ? "failed" : std::to_string(l.rows), l.seconds, std::to_string(l.warnings));
            // A failed table adds no rows to the total, whatever had been read of it.
            rows += l.failed ? 0 : l.rows;
            seconds += l.seconds;
            failed += l.failed;
        }
        const int all = static_cast<int>(lines_.size()) + unheld;
        (void)seconds;
        // The total time runs from the construction of this object, so it includes reading the
        // rules beforehand and finishing the target, and is more than the sum of the lines.
        line("total", std::to_string(rows), std::chrono::duration<double>(std::chrono::steady_clock::now() - run_started_).count(),
             std::to_string(warnings_));
        std::cerr << "  " << all << (all == 1 ? " table, " : " tables, ") << failed << " failed\n";
    }
    int losses = 0;
    void clear() {
        // The carriage return goes to the start of the line and the escape sequence erases to its
        // end.
        if (on_) std::cerr << "\r\x1b[K" << std::flush;
    }

private:
    void draw(std::uint64_t done, bool now) {
        if (!on_) return;
        const auto t = std::chrono::steady_clock::now();
        // At most one draw in 100 milliseconds, unless the caller forces it.
        if (!now && t - last_ < std::chrono::milliseconds(100)) return;
        last_ = t;
        const int width = 30;
        // With 1024 of 4096 records done, 1024 * 30 / 4096 gives 7 of the 30 marks. An empty table
        // draws an empty bar instead of dividing by zero, and a count above the announced total is
        // capped to a full bar.
        const int filled = total_ ? static_cast<int>(std::min<std::uint64_t>(done, total_) * width / total_) : 0;
        std::cerr << "\r[" << std::string(static_cast<size_t>(filled), '#') << std::string(static_cast<size_t>(width - filled), ' ')
                  << "] " << index_ + 1 << "/" << count_ << " " << name_.substr(0, 30) << " " << done << "/" << total_
                  << "\x1b[K" << std::flush;
    }
    struct TableLine {
        std::string name;
        std::uint64_t rows = 0;
        double seconds = 0;
        int warnings = 0;
        bool failed = false;
    };
    // An empty name means the table begun last; otherwise the first line whose name matches,
    // ignoring ASCII case. Returns null when there is no such line.
    TableLine* find(const std::string& table) {
        if (table.empty()) return lines_.empty() ? nullptr : &lines_.back();
        for (auto& l : lines_)
            if (::strcasecmp(l.name.c_str(), table.c_str()) == 0) return &l;
        return nullptr;
    }
    std::vector<TableLine> lines_;
    std::chrono::steady_clock::time_point run_started_ = std::chrono::steady_clock::now();
    int warnings_ = 0;
    std::chrono::steady_clock::time_point started_{};
    bool on_;
    int index_ = 0, count_ = 0;
    std::string name_;
    std::uint64_t total_ = 0;
    std::chrono::steady_clock::time_point last_{};
};

// `tables` and `names` run in parallel: entry i of both is the same table, so whatever adds or
// drops one must do the same to the other.
struct Sources {
    AnsiString database;
    std::vector<AnsiString> tables;  // as the session names them
    std::vector<std::string> names;  // the names in the database, UTF-8
    std::vector<bde::UnheldName> unheld;  // files whose names the ANSI code page cannot hold
};

bool ends_in_db(const std::string& s) {
    // Asks for at least one character before the extension: "a.db" passes, ".db" alone does not.
    if (s.size() < 4) return false;
    const std::string e = s.substr(s.size() - 3);
    return e[0] == '.' && (e[1] == 'd' || e[1] == 'D') && (e[2] == 'b' || e[2] == 'B');
}

// With two words nothing is looked up yet, so a table that does not exist is reported only when
// the export tries to open it.
Sources find_sources(const ExportArgs& args) {
    Sources s;
    if (args.words.size() == 2) {
        s.database = database_name(args.words[0]);
        s.tables.push_back(rtl::from_utf8(args.words[1]));
        // The session gets the name as typed, while the target's name loses the extension:
        // "orders.DB" is exported as "orders".
        const std::string& t = args.words[1];
        s.names.push_back(ends_in_db(t) ? t.substr(0, t.size() - 3) : t);
        return s;
    }
    const std::string& word = args.words.at(0);
    std::error_code ec;
    // A folder whose name ends in .db is still treated as a folder.
    if (ends_in_db(word) && !fs::is_directory(word, ec)) {
        const fs::path file(word);
        // symlink_status does not follow links, so a link whose target is missing counts as
        // present here.
        if (!fs::exists(fs::symlink_status(file, ec))) throw CommandError{kFailed, word + ": no such file"};
        std::string d = file.has_parent_path() ? file.parent_path().string() : ".";
        // Gives the folder a slash in any case: "data" becomes "./data" and "." becomes "./.".
        // Without it the bare word could be taken for an alias of that name.
        if (d.find('/') == std::string::npos) d = "./" + d;
        s.database = rtl::from_utf8(d);
        s.tables.push_back(rtl::from_utf8(file.filename().string()));
        s.names.push_back(file.stem().string());
        return s;
    }
    s.database = database_name(word);
    TStringList list;
    try {
        // Files whose names do not fit the code page land in `unheld`, not in the list, and are
        // reported as failures later.
        Session->GetTableNames(s.database, "*.db", false, false, list, &s.unheld);
    } catch (const Exception& e) {
        throw CommandError{kFailed, e.Message};
    }
    for (int i = 0; i < list.Count(); ++i) {
        s.tables.push_back(list[i]);
        s.names.push_back(rtl::to_utf8(list[i]));
    }
    return s;
}

bool name_matches(const std::string& pattern, const std::string& name) {
    // The pattern has to match the whole name, without regard to case: "ord*" matches "Orders",
    // "ord" does not.
    return ::fnmatch(pattern.c_str(), name.c_str(), FNM_CASEFOLD) == 0;
}

// The tables --table names (every one must be there) less those an --exclude pattern matches,
// in the order of the source. Names compare without regard to ASCII letter case.
void choose_tables(const ExportArgs& args, Sources& s) {
    // Without either option the source stays as found, unheld files included.
    if (args.tables.empty() && args.excludes.empty()) return;
    // Everything starts as kept unless --table is given, in which case only the named tables are
    // switched on. Excludes are applied afterwards, so a table that is both named and excluded is
    // left out.
    std::vector<bool> keep(s.names.size(), args.tables.empty());
    for (const std::string& wanted : args.tables) {
        const std::string bare = ends_in_db(wanted) ? wanted.substr(0, wanted.size() - 3) : wanted;
        bool found = false;
        // The search goes on after a hit, so files whose names differ only in case are all kept.
        for (std::size_t i = 0; i < s.names.size(); ++i)
            if (::strcasecmp(s.names[i].c_str(), bare.c_str()) == 0) keep[i] = found = true;
        // Thrown before a writer is made, so a mistyped name leaves the target untouched.
        if (!found) throw CommandError{kFailed, "export: --table " + wanted + ": the source has no such table; nothing exported"};
    }
    for (std::size_t i = 0; i < s.names.size(); ++i)
        for (const std::string& pattern : args.excludes)
            if (keep[i] && name_matches(pattern, s.names[i])) keep[i] = false;
    Sources chosen;
    chosen.database = s.database;
    // A file whose name the code page cannot hold is no table --table can name; with patterns
    // alone it stays unless one matches its name.
    if (args.tables.empty())
        for (const bde::UnheldName& u : s.unheld) {
            bool excluded = false;
            for (const std::string& pattern : args.excludes) excluded = excluded || name_matches(pattern, u.file.stem().string());
            if (!excluded) chosen.unheld.push_back(u);
        }
    // Goes by source position, not by the order of the --table options, and copies both parallel
    // lists together.
    for (std::size_t i = 0; i < s.names.size(); ++i) {
        if (!keep[i]) continue;
        chosen.tables.push_back(s.tables[i]);
        chosen.names.push_back(s.names[i]);
    }
    if (chosen.tables.empty() && chosen.unheld.empty())
        throw CommandError{kFailed, "export: --exclude leaves no table to export; nothing exported"};
    s = std::move(chosen);
}

int export_sources(const ExportArgs& args, const Sources& sources, exporter::Dialect dialect);

// All checks of the command line come before the source is looked at, so wrong usage is reported
// as kBadUsage even when the source is missing too.
int run_export(const ExportArgs& args) {
    if (args.words.empty() || args.words.size() > 2)
        throw CommandError{kBadUsage, "export: give ALIAS [TABLE], a folder or a .db file"};
    // Adds up one for each target given. --connect counts by presence, not by content, because an
    // empty connection string is a valid choice.
    const int targets = !args.sqlite.empty() + args.postgres + args.connect.has_value() + !args.csv.empty();
    if (targets != 1)
        throw CommandError{kBadUsage, "export: give one of --sqlite FILE, --postgres, --connect CONNINFO or --csv FOLDER"};
    if (!args.output.empty() && !args.postgres)
        throw CommandError{kBadUsage, "export: -o goes with --postgres; the other targets name their place themselves"};
    if (!args.schema.empty() && !args.postgres && !args.connect)
        throw CommandError{kBadUsage, "export: --schema goes with --postgres or --connect"};
    if (args.schema_only && args.data_only)
        throw CommandError{kBadUsage, "export: give --schema-only or --data-only, not both"};
    if (args.data_only && args.force)
        throw CommandError{kBadUsage, "export: --data-only writes into tables that exist and replaces none; leave out --force"};
    // CSV has no dialect of its own and takes SQLite's.
    const exporter::Dialect dialect =
        args.postgres || args.connect ? exporter::Dialect::Postgres : exporter::Dialect::Sqlite;
    Sources sources = find_sources(args);
    choose_tables(args, sources);
    try {
        return export_sources(args, sources, dialect);
    } catch (const exporter::TargetError& e) {
        // A TargetError that leaves export_sources ends the whole command, in contrast to the
        // errors handled table by table.
        throw CommandError{kFailed, e.message};
    }
}

int export_sources(const ExportArgs& args, const Sources& sources, exporter::Dialect dialect) {
    if (sources.tables.empty() && sources.unheld.empty())
        throw CommandError{kFailed, args.words.at(0) + ": holds no Paradox tables; nothing was exported"};
    // The order of the branches does not matter, since run_export has made sure that exactly one
    // target is given.
    std::unique_ptr<exporter::ExportWriter> writer;
    if (args.connect) {
        writer = exporter::make_postgres_direct_writer({*args.connect, args.force, args.schema, args.data_only});
    } else if (!args.csv.empty()) {
        writer = exporter::make_csv_writer({args.csv, args.force, args.data_only});
    } else if (args.postgres) {
        writer = exporter::make_postgres_script_writer(args.output, args.force, args.schema, args.data_only);
    } else {
        writer = exporter::make_sqlite_writer(args.sqlite, args.force, args.data_only);
    }
    // The wrappers nest, so the one applied last is called first: foreign_keys, when used, then
    // lower_case_names, then schema_only, then the target's writer. A change of this order changes
    // which of them sees the source's spelling of a name.
    if (args.schema_only) writer = exporter::schema_only(std::move(writer));
    if (args.lower_case) writer = exporter::lower_case_names(std::move(writer), dialect);
    ExportProgress progress;
    // The folder is listed once for the whole run: every table's files, .MB included, are
    // found in that listing.
    bde::Alias alias;
    std::shared_ptr<const paradox::FolderSnapshot> folder;
    // The referential-integrity rules are read before any table goes, so that each master keeps
    // the values its referring tables need, whatever the order. Rows into tables that exist
    // make no constraint. A table that cannot be opened is named by the export below.
    if (!args.data_only) {
        std::vector<exporter::TableRules> plan;
        // If resolving the alias or listing the folder fails here, `folder` stays null. The export
        // loop then tries again and reports the error against each table, so nothing is lost by
        // staying silent now.
        try {
            alias = Session->ResolveDatabase(sources.database);
            folder = paradox::snapshot_folder(alias.path);
            for (std::size_t i = 0; i < sources.tables.size(); ++i) {
                try {
                    const paradox::OpenedTable opened =
                        paradox::open_table(paradox::find_table_files(*folder, rtl::to_utf8(sources.tables[i])));
                    if (opened.validity && !opened.validity->references.empty())
                        plan.push_back({sources.names[i], opened.files.val.string(), opened.validity->references});
                } catch (const paradox::Error&) {
                } catch (const Exception&) {
                }
            }
        } catch (const Exception&) {
        } catch (const paradox::Error&) {
        }
        // CSV files cannot carry constraints, so the rules are dropped there. The callbacks hand
        // over the table first and the message second, the reverse of what ExportProgress takes.
        if (!plan.empty() && args.csv.empty())
            writer = exporter::foreign_keys(
                std::move(writer), std::move(plan), [&](const std::string& t, const std::string& m) { progress.warning(m, t); },
                [&](const std::string& t, const std::string& m) { progress.loss(m, t); });
    }
    // Maps a name's key to a description of what holds it. It lives for the whole run and is
    // passed to each table's export, starting with the names the target keeps for itself.
    std::unordered_map<std::string, std::string> taken;
    for (const std::string& name : writer->reserved_names())
        taken.emplace(exporter::name_key(name, dialect), "a name that the export itself uses (\"" + name + "\")");
    // A table whose file name cannot stand for it fails, named with the reason.
    for (const auto& u : sources.unheld) warn(bde::shown_path(u.file) + ": " + u.reason);
    // Unheld files count as failed from the start, so the command ends in kFailed even when every
    // other table goes across.
    int failed = static_cast<int>(sources.unheld.size()), written = 0;
    const int count = static_cast<int>(sources.tables.size());
    for (int i = 0; i < count; ++i) {
        // Tells the error path whether export_table was reached. A table that could not even be
        // opened has nothing in the writer to abort.
        bool began = false;
        // Called before the folder and the table are opened, so that a failure there still gets
        // its line and its time in the summary.
        progress.begin(sources.names[static_cast<std::size_t>(i)]);
        try {
            // Needed when the rules were not read (--data-only) or that step failed. After the
            // first success the listing is reused.
            if (!folder) {
                alias = Session->ResolveDatabase(sources.database);
                folder = paradox::snapshot_folder(alias.path);
            }
            // The reader's own structure: names and values go from the table's code page
            // straight to UTF-8.
            const paradox::TableFiles files =
                paradox::find_table_files(*folder, rtl::to_utf8(sources.tables[static_cast<std::size_t>(i)]));
            const paradox::OpenedTable opened = paradox::open_table(files);
            if (opened.validity && !opened.validity->layout_known)
                progress.warning("warning: " + opened.files.val.string() +
                                 ": a validity-check file of level 3.x, whose layout pdx does not read: its required fields, "
                                 "defaults, ranges and referential-integrity rules are not exported");
            // A positive --encoding takes the place of the alias's code page; table_codepage then
            // settles the page from that and the table's header.
            const int codepage = bde::table_codepage(opened.header, args.encoding > 0 ? args.encoding : alias.codepage);
            began = true;
            progress.at(i, count);
            const std::uint64_t rows = exporter::export_table(opened, *folder, sources.names[static_cast<std::size_t>(i)], codepage,
                                                              *writer, dialect, taken, progress);
            progress.end(rows, false);
            ++written;
            // Skips the failure steps below the handlers, which are meant for tables that threw.
            continue;
        } catch (const Exception& e) {
            // warn() knows nothing of the bar, so it is cleared by hand in each handler. These
            // messages are not counted as warnings in the summary; the table shows as "failed"
            // instead.
            progress.clear();
            warn(e.Message);
        } catch (const exporter::ExportError& e) {
            progress.clear();
            warn(e.message);
        } catch (const paradox::Error& e) {
            progress.clear();
            warn(e.what());
        }
        ++failed;
        progress.end(0, true);
        // Drops the half-written table before the loop hands the writer the next one.
        if (began) writer->abort_table();
    }
    progress.clear();
    // Runs even after failures, so the tables that did succeed are completed; it is told how many
    // there were. An error thrown here skips the summary.
    writer->finish(written);
    if (args.summary || ::isatty(2) == 1) progress.print_summary(static_cast<int>(sources.unheld.size()));
    const int all = count + static_cast<int>(sources.unheld.size());
    // For a single table the message already printed says it all.
    if (failed && all > 1) warn(std::to_string(failed) + " of " + std::to_string(all) + " tables failed");
    // Tested before the losses, so a run with both reports kFailed.
    if (failed) return kFailed;
    return progress.losses ? kFinishedWithLosses : kOk;
}

}  // namespace

void add_export_command(CLI::App& app, std::vector<std::pair<CLI::App*, Runner>>& commands) {
    auto args = std::make_shared<ExportArgs>();
    CLI::App* cmd =
        app.add_subcommand("export", "Copy tables, structure and records, into SQLite, PostgreSQL or CSV files");
    cmd->add_option("source", args->words, "ALIAS [TABLE], a folder, or the path of a .db file")->expected(1, 2)->type_name("ALIAS [TABLE] | DIR | FILE.db");
    cmd->add_option("--sqlite", args->sqlite, "Write an SQLite database file")->type_name("FILE");
    cmd->add_flag("--postgres", args->postgres, "Write SQL text for psql (DDL and COPY blocks)");
    // Bound to an optional, so that --connect "" is told apart from no --connect at all.
    cmd->add_option("--connect", args->connect,
                    "Load straight into a PostgreSQL server: a URI (postgresql://user@host/db) or key=value words; "
                    "libpq's PG* variables, service file and ~/.pgpass fill in the rest (\"\" takes them all)")
        ->type_name("CONNINFO");
    cmd->add_option("--csv", args->csv, "Write one CSV file a table into FOLDER (made when missing)")->type_name("FOLDER");
    cmd->add_option("-o,--output", args->output, "With --postgres: write to FILE instead of standard output");
    cmd->add_flag("--force", args->force,
                  "Write into an existing target: SQLite keeps its other tables and replaces the exported ones; "
                  "PostgreSQL drops each exported table first, never what depends on it; CSV replaces the exported tables' files");
    // Each --table takes exactly one value. Otherwise "--table orders mydb" would swallow the
    // source as a second table name.
    cmd->add_option("--table", args->tables, "Export only this table (repeat for more)")
        ->allow_extra_args(false)
        ->type_name("NAME");
    cmd->add_option("--exclude", args->excludes, "Leave out the tables whose names match PATTERN (*, ?, [..]; repeatable)")
        ->allow_extra_args(false)
        ->type_name("PATTERN");
    cmd->add_option("--schema", args->schema, "PostgreSQL: put the tables into this schema, made when missing")
        ->type_name("NAME");
    cmd->add_flag("--lower-case", args->lower_case,
                  "Lower-case names of letters, digits and _ (\"Cust No\" becomes cust_no), checked for collisions");
    cmd->add_flag("--schema-only", args->schema_only, "Make the tables, keys and indexes, without rows (CSV: the header lines)");
    cmd->add_flag("--data-only", args->data_only,
                  "Rows only, into tables that exist with the same columns (CSV: no header line)");
    cmd->add_flag("--summary", args->summary,
                  "Print a line per table (rows, time, warnings) and the totals on standard error; on by default when it "
                  "is a terminal");
    add_encoding_option(*cmd, args->encoding);
    commands.emplace_back(cmd, [args] { return run_export(*args); });
}

}  // namespace cli
