// From a table choice to the confirmation shown, in the Create Statements
// dialog, for a table of 255 fields with secondary indexes; beside it, opening
// that table and writing its listing alone (what the choice cannot do without).
// Ends with a summary from runs of the two that alternate, and their ratio.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <QApplication>
#include <QComboBox>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "forms/Unit2.h"
#include "generator/create_statements.h"
#include "generator/ttable_definition.h"
#include "paradox/create_table.h"

namespace {

namespace fs = std::filesystem;

// Lays out a temporary folder with two databases and the alias file that names them.
// PDXSCRIBE_ALIASES must be set before a dialog or table looks up "DATA", so callers make a Setup
// first; being declared first, it also outlives them. The folder name depends only on the process
// id, so two Setups alive at once would share one folder, and the first destroyed would delete it
// for both.
struct Setup {
    Setup() {
        dir = fs::temp_directory_path() / ("pdxscribe-bench-dialog-" + std::to_string(::getpid()));
        fs::create_directories(dir / "pelmora");
        fs::create_directories(dir / "data");
        paradox::NewTable config;
        config.fields.push_back({"SIDE_BAR_COLOR", 0x01, 32, false});
        config.records.push_back({std::string("clLime")});
        paradox::create_table(dir / "pelmora", "CONFIG", config);

        paradox::NewTable wide;
        // Pairs of type code and size, dealt out in turn: 255 fields make 28 full rounds of nine
        // plus the first three again.
        const std::uint8_t types[][2] = {{0x01, 20}, {0x04, 4}, {0x06, 8}, {0x02, 4}, {0x03, 2}, {0x05, 8}, {0x09, 1}, {0x14, 4}, {0x15, 8}};
        for (int i = 0; i < 255; ++i) {
            const auto& t = types[i % 9];
            char name[16];
            std::snprintf(name, sizeof name, "Field_%03d", i);
            wide.fields.push_back({name, t[0], t[1], i % 7 == 0});
        }
        wide.key_fields = 1;
        for (int j = 0; j < 10; ++j) {
            paradox::NewIndex ix;
            ix.name = "Index_" + std::to_string(j);
            // The step of nine matches the cycle of types, so each index pairs the same two types.
            // The last one, j = 9, names 82 and 83, well inside the 255 fields.
            ix.fields = {1 + j * 9, 2 + j * 9};
            // With the next line this covers all four combinations: 0 and 6 have both flags, 1, 5
            // and 7 neither.
            ix.case_insensitive = j % 2 == 0;
            ix.unique = j % 3 == 0;
            wide.secondary.push_back(ix);
        }
        paradox::create_table(dir / "data", "Wide", wide);

        const auto ini = dir / "aliases.ini";
        std::FILE* f = std::fopen(ini.c_str(), "w");
        std::fprintf(f, "[PELMORA]\nPATH=%s\n[DATA]\nPATH=%s\n", (dir / "pelmora").c_str(), (dir / "data").c_str());
        std::fclose(f);
        ::setenv("PDXSCRIBE_ALIASES", ini.c_str(), 1);
    }
    ~Setup() { fs::remove_all(dir); }
    fs::path dir;
};

void BM_TableChoiceToConfirmation(benchmark::State& state) {
    Setup setup;
    int confirmations = 0;
    // Answers IDOK itself, so no run waits for a person, and counts the messages for the check
    // after the loop.
    Application->Presenter = [&](const TMessageRequest&) {
        ++confirmations;
        return IDOK;
    };
    TCreate_Statements dialog(nullptr);
    dialog.Show();
    QApplication::processEvents();
    dialog.fld_databases->ItemIndex = dialog.fld_databases->Items->IndexOf("DATA");
    // Qt emits activated only when a user picks an entry, so setting the index from code has to be
    // followed by the signal.
    emit dialog.fld_databases->Combo()->activated(dialog.fld_databases->ItemIndex);
    const int wide = dialog.fld_tables->Items->IndexOf("Wide");
    for (auto _ : state) {
        dialog.fld_tables->ItemIndex = wide;
        emit dialog.fld_tables->Combo()->activated(wide);
    }
    // Exactly one message per choice is expected: 100 iterations need a count of 100, and a
    // skipped or repeated message marks the run as failed.
    if (confirmations != static_cast<int>(state.iterations())) state.SkipWithError("a table choice was not confirmed");
    state.counters["listing_lines"] = dialog.Memo1->Lines->Count();
    // The lambda refers to a local counter, so it must be gone before this function returns.
    Application->Presenter = nullptr;
}
BENCHMARK(BM_TableChoiceToConfirmation)->Unit(benchmark::kMillisecond);

// Opening the table and writing its listing into a string list.
void open_and_list() {
    // The alias "DATA" resolves through the file a Setup wrote, so one must be alive here.
    TTable table;
    table.DatabaseName = "DATA";
    table.TableName = "Wide";
    table.Active = true;
    TTableDefinition def(table);
    TStringList lines;
    write_create_statements("Wide", def, lines);
    benchmark::DoNotOptimize(lines.Count());
}

void BM_OpenAndListingAlone(benchmark::State& state) {
    Setup setup;
    for (auto _ : state) open_and_list();
}
BENCHMARK(BM_OpenAndListingAlone)->Unit(benchmark::kMillisecond);

// Takes a copy, so the caller's order is kept. The list must not be empty; for 50 values it
// returns the 26th smallest, not a mean of the middle two.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The two in turn, 50 times each, in one dialog and one folder. The choice is timed to the
// confirmation (the message shown) and on to the pane painted with its text.
void summary() {
    Setup setup;
    using clock = std::chrono::steady_clock;
    // Set by the presenter while the signal is being emitted, and read after each turn.
    clock::time_point confirmed;
    Application->Presenter = [&](const TMessageRequest&) {
        confirmed = clock::now();
        return IDOK;
    };
    TCreate_Statements dialog(nullptr);
    dialog.Show();
    QApplication::processEvents();
    dialog.fld_databases->ItemIndex = dialog.fld_databases->Items->IndexOf("DATA");
    emit dialog.fld_databases->Combo()->activated(dialog.fld_databases->ItemIndex);
    const int wide = dialog.fld_tables->Items->IndexOf("Wide");
    std::vector<double> choice, painted, alone;
    for (int i = 0; i < 50; ++i) {
        auto t0 = clock::now();
        dialog.fld_tables->ItemIndex = wide;
        emit dialog.fld_tables->Combo()->activated(wide);
        QApplication::processEvents();  // the pane shown with its text
        auto t1 = clock::now();
        open_and_list();
        auto t2 = clock::now();
        choice.push_back(std::chrono::duration<double, std::milli>(confirmed - t0).count());
        // Counted from t0 as well, so it includes the time to the confirmation; t1 then starts the
        // listing alone.
        painted.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
        alone.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
    }
    Application->Presenter = nullptr;
    // Ratios are against the listing alone: medians of 12, 15 and 10 ms would print 1.20 and 1.50.
    const double c = median(choice), p = median(painted), a = median(alone);
    std::printf("table choice to confirmation %.2f ms, to the pane painted %.2f ms; open and listing alone %.2f ms "
                "(medians of 50 each, in turn): ratios %.2f and %.2f\n",
                c, p, a, c / a, p / a);
}

}  // namespace

int main(int argc, char** argv) {
    // Must precede QApplication, which picks its platform when constructed; a display or platform
    // already set is left as it is.
    if (!std::getenv("DISPLAY") && !std::getenv("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication qt(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    summary();
    return 0;
}
