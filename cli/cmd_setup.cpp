// pdx setup: the default aliases PELMORA and DEMO and their tables, made where
// they are missing. Never replaces an alias or a table that opens; a default
// table that does not open is moved aside and made again. Safe to run again,
// and two runs at once both succeed.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <memory>

#include "cli/command.h"
#include "paradox/atomic_file.h"
#include "paradox/create_table.h"
#include "paradox/error.h"
#include "paradox/header.h"
#include "paradox/table_files.h"
#include "platform/bde/alias_writer.h"
#include "platform/bde/aliases.h"
#include "platform/rtl/exception.h"
#include "platform/rtl/sysutils.h"

namespace fs = std::filesystem;

namespace cli {
namespace {

using paradox::NewField;
using paradox::NewIndex;
using paradox::NewTable;

// $XDG_DATA_HOME/pdxscribe, by default ~/.local/share/pdxscribe.
fs::path data_folder() {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg && *xdg && fs::path(xdg).is_absolute()) return fs::path(xdg) / "pdxscribe";
    const char* home = std::getenv("HOME");
    if (!home || !*home) throw CommandError{kFailed, "setup: neither XDG_DATA_HOME nor HOME is set"};
    return fs::path(home) / ".local" / "share" / "pdxscribe";
}

struct SampleTable {
    std::string name;
    NewTable table;
};

// The setting table: one record, the side bar's colour. The field is wide
// enough for every colour identifier the colour chooser offers (the longest,
// "clGradientInactiveCaption", has 25 characters).
SampleTable config_table() {
    NewTable t;
    t.fields = {NewField{"SIDE_BAR_COLOR", paradox::kAlpha, 32, false}};
    t.records = {{"clLime"}};
    return {"CONFIG", t};
}

// The sample tables of DEMO. Together they use every Paradox field type and
// every kind of index: primary keys of one field and of two, single-field and
// composite secondary indexes, case-insensitive, unique and descending ones,
// and required fields. Text is Windows-1252.
std::vector<SampleTable> demo_tables() {
    using paradox::kAlpha, paradox::kDate, paradox::kShort, paradox::kLong, paradox::kMoney, paradox::kNumber,
        paradox::kLogical, paradox::kMemo, paradox::kBinary, paradox::kFormattedMemo, paradox::kOle, paradox::kGraphic,
        paradox::kTime, paradox::kTimestamp, paradox::kAutoIncrement, paradox::kBcd, paradox::kBytes;
    std::vector<SampleTable> out;

    NewTable parts;
    parts.fields = {{"PartNo", kLong, 4, true},         {"Description", kAlpha, 40, true}, {"Category", kAlpha, 20, false},
                    {"UnitPrice", kMoney, 8, false},    {"WeightKg", kNumber, 8, false},   {"OnHand", kShort, 2, false},
                    {"Discontinued", kLogical, 1, false}, {"ListPrice", kBcd, 2, false}};
    parts.key_fields = 1;
    parts.secondary = {NewIndex{"ByDescription", {1}, true, false, false},
                       NewIndex{"ByCategoryPrice", {2, 3}, false, false, false}};
    parts.records = {
        {"1001", "Hex bolt M8 x 40", "Fasteners", "0.35", "0.024", "1200", "False", "0.39"},
        {"1002", "Washer M8", "Fasteners", "0.05", "0.004", "5000", "False", "0.06"},
        {"2001", "Ball bearing 6204", "Bearings", "4.8", "0.11", "85", "False", "5.25"},
        {"3001", "V-belt A-42", "Drives", "7.95", "0.15", "0", "True", "8.90"},
        {"3002", "Timing pulley 20T", "Drives", "12.4", "0.09", "14", "False", std::nullopt},
    };
    out.push_back({"Parts", parts});

    NewTable customers;
    customers.fields = {{"CustNo", kAutoIncrement, 4, false}, {"Company", kAlpha, 40, true},
                        {"Contact", kAlpha, 30, false},       {"City", kAlpha, 25, false},
                        {"Country", kAlpha, 20, false},       {"Email", kAlpha, 50, false},
                        {"CustomerSince", kDate, 4, false},   {"Notes", kMemo, 50, false}};
    customers.key_fields = 1;
    customers.secondary = {NewIndex{"ByCompany", {1}, false, true, false}, NewIndex{"City", {3}, false, false, false}};
    customers.records = {
        {"1", "Harbour Lights Ltd", "Mara Quinn", "Portsmouth", "United Kingdom", "orders@harbourlights.example",
         "2019-03-14", "Pays by bank transfer"},
        {"2", "Norrland Verktyg AB", "Erik Lund", "Ume\xe5", "Sweden", "info@norrland.example", "2020-11-02", std::nullopt},
        {"3", "Caf\xe9 Ol\xe9 Importaciones", "Luc\xed" "a G\xf3mez", "Sevilla", "Spain", "lucia@cafeole.example",
         "2022-06-30", "Wants invoices in Spanish"},
    };
    out.push_back({"Customers", customers});

    NewTable orders;
    orders.fields = {{"OrderNo", kLong, 4, true},     {"LineNo", kShort, 2, true},        {"CustNo", kLong, 4, true},
                     {"PartNo", kLong, 4, true},      {"Quantity", kShort, 2, false},     {"OrderedAt", kTimestamp, 8, false},
                     {"Amount", kMoney, 8, false}};
    orders.key_fields = 2;
    orders.secondary = {NewIndex{"PartNo", {3}, false, false, false}, NewIndex{"ByNewest", {5}, false, false, true}};
    orders.records = {
        {"5001", "1", "1", "1001", "200", "2024-05-02 09:15:00", "70"},
        {"5001", "2", "1", "1002", "200", "2024-05-02 09:15:00", "10"},
        {"5002", "1", "2", "2001", "4", "2024-05-03 14:40:00", "19.2"},
        {"5003", "1", "3", "3001", "2", "2024-06-11 08:05:30", "15.9"},
    };
    out.push_back({"Orders", orders});

    NewTable events;
    events.fields = {{"EventNo", kAutoIncrement, 4, false}, {"Title", kAlpha, 40, true},  {"EventDate", kDate, 4, true},
                     {"StartTime", kTime, 4, false},        {"Program", kFormattedMemo, 40, false},
                     {"Poster", kGraphic, 10, false},       {"FloorPlan", kOle, 10, false},
                     {"Attachment", kBinary, 10, false},    {"Checksum", kBytes, 8, false}};
    events.key_fields = 1;
    events.secondary = {NewIndex{"ByDateTime", {2, 3}, false, false, false}};
    events.records = {
        {"1", "Spring trade fair", "2025-04-10", "09:00:00", "Doors open at nine", std::nullopt, std::nullopt, std::nullopt,
         "00112233445566ff"},
        {"2", "Maintenance workshop", "2025-05-22", "13:30:00", "Bring safety shoes", std::nullopt, std::nullopt,
         std::nullopt, "a1b2c3d4"},
        {"3", "Customer evening", "2025-05-22", "18:00:00", std::nullopt, std::nullopt, std::nullopt, std::nullopt,
         std::nullopt},
    };
    out.push_back({"Events", events});
    return out;
}

struct Outcome {
    bool failed = false;
};

// A name beside `file` that says why it was moved and is no name of a table's file.
fs::path aside_name(const fs::path& file, const std::string& stamp) {
    fs::path candidate = file;
    candidate += ".unreadable-" + stamp;
    for (int n = 2; fs::exists(fs::symlink_status(candidate)); ++n) {
        candidate = file;
        candidate += ".unreadable-" + stamp + "-" + std::to_string(n);
    }
    return candidate;
}

// Moves every file of the table aside (nothing of the user's is deleted) and says so.
void move_aside(const fs::path& dir, const std::string& name, const std::string& why) {
    const std::time_t now = std::time(nullptr);
    std::tm tm {};
    ::localtime_r(&now, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &tm);
    bool first = true;
    for (const fs::path& file : paradox::table_family_files(dir, name)) {
        const fs::path to = aside_name(file, stamp);
        if (::rename(file.c_str(), to.c_str()) != 0) {
            if (errno == ENOENT) continue;  // another run moved it meanwhile
            throw paradox::Error(paradox::ErrorKind::Io, file.string(),
                                 "cannot move the unreadable table aside: " + std::string(std::strerror(errno)));
        }
        std::cout << "moved aside " << file.string() << " to " << to.string();
        if (first) std::cout << " (the table cannot be opened: " << why << ")";
        std::cout << "\n";
        first = false;
    }
}

// Creates the table in dir unless a table of that name is there and opens. One that does not
// open is moved aside and made again.
void ensure_table(const fs::path& dir, const SampleTable& t, Outcome& outcome) {
    try {
        paradox::remove_stale_temp_files(dir);
        for (int round = 0;; ++round) {
            std::string problem;
            try {
                const paradox::TableFiles files = paradox::find_table_files(dir, t.name);
                try {
                    paradox::read_first_record(paradox::open_table(files.db));
                    std::cout << "kept " << files.db.string() << " (exists)\n";
                    return;
                } catch (const paradox::Error& e) {
                    problem = e.what();
                }
            } catch (const paradox::Error& e) {
                if (e.kind() != paradox::ErrorKind::NotFound) problem = e.what();
                // Files of the table without its data file are somebody's: moved aside too.
                else if (!paradox::table_family_files(dir, t.name).empty()) problem = "its .DB file is missing";
            }
            if (!problem.empty()) move_aside(dir, t.name, problem);
            try {
                paradox::create_table(dir, t.name, t.table);
                std::cout << "created " << (dir / (t.name + ".DB")).string() << "\n";
                return;
            } catch (const paradox::Error& e) {
                // Another set-up may have made the table meanwhile: then it is looked at again.
                if (e.kind() != paradox::ErrorKind::Refused || round > 0) throw;
            }
        }
    } catch (const paradox::Error& e) {
        warn(e.what());
        outcome.failed = true;
    }
}

// The aliases of the alias files that exist, the earlier file winning.
std::vector<bde::Alias> known_aliases() {
    std::vector<bde::Alias> all;
    for (const fs::path& file : bde::alias_files()) {
        std::error_code ec;
        if (!fs::exists(file, ec)) continue;
        for (auto& a : bde::read_alias_file(file)) {
            bool seen = false;
            for (const auto& b : all) seen = seen || AnsiSameText(a.name, b.name);
            if (!seen) all.push_back(std::move(a));
        }
    }
    return all;
}

int run_setup() {
    const fs::path data = data_folder();
    struct Wanted {
        AnsiString name;
        fs::path folder;
        std::vector<SampleTable> tables;
    };
    std::vector<Wanted> wanted = {{"PELMORA", data / "pelmora", {config_table()}}, {"DEMO", data / "demo", demo_tables()}};

    std::vector<bde::Alias> known;
    try {
        known = known_aliases();
    } catch (const Exception& e) {
        throw CommandError{kFailed, e.Message};
    }
    std::vector<bde::NewAlias> missing;
    for (Wanted& w : wanted) {
        bool have = false;
        for (const auto& a : known) {
            if (AnsiSameText(a.name, w.name)) {
                w.folder = a.path;
                have = true;
                std::cout << "kept alias " << w.name << " (" << a.path.string() << ")\n";
            }
        }
        if (!have) missing.push_back({w.name, w.folder});
    }

    // The folders first, so that no alias ever names a folder that is not there. Folders made
    // here are removed again when set-up fails and leaves them empty.
    std::vector<fs::path> made;
    auto fail = [&](const std::string& message) {
        paradox::remove_empty_folders(made);
        throw CommandError{kFailed, message};
    };
    for (const Wanted& w : wanted) {
        try {
            for (fs::path& p : paradox::make_folders(w.folder)) made.push_back(std::move(p));
        } catch (const paradox::Error& e) {
            fail(e.what());
        }
    }
    const fs::path file = bde::user_alias_file();
    try {
        for (const auto& a : bde::add_missing_aliases(file, missing))
            std::cout << "added alias " << a.name << " (" << a.path.string() << ")\n";
    } catch (const Exception& e) {
        fail(e.Message);
    }

    Outcome outcome;
    for (const Wanted& w : wanted)
        for (const SampleTable& t : w.tables) ensure_table(w.folder, t, outcome);
    if (outcome.failed) paradox::remove_empty_folders(made);
    return outcome.failed ? kFailed : kOk;
}

}  // namespace

void add_setup_command(CLI::App& app, std::vector<std::pair<CLI::App*, Runner>>& commands) {
    CLI::App* cmd = app.add_subcommand(
        "setup", "Add the default aliases PELMORA and DEMO and their tables where they are missing (never replaces any)");
    commands.emplace_back(cmd, [] { return run_setup(); });
}

}  // namespace cli
