// Opening a table and reading its structure: our reader, our TTable and pxlib, on a small table,
// on a table of about 100 MB, and on copies of a few real tables.
//
// The tables are made once, in a temporary folder of this program's own that is removed at the
// end: "small" (5 records) and "100MB" (written with pxlib's own writer, same fields), both
// level 7 and unkeyed; and, when the folder of real tables is there, copies of three of them
// (a level-7 table with a primary index, a single-field secondary index and a blob file; a
// level-4 table with three kinds of index and validity checks; a level-4 keyed table of 1.4 MB).
//
// After the runs a summary gives, per table, the time of one open for each way, the ratio of
// ours to pxlib's, and per way the ratio of the 100 MB table's time to the small one's: opening
// reads headers only, so ours should stay near 1.
#include "pxlib_table.h"

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "paradox/error.h"
#include "paradox/table_files.h"
#include "platform/bde/table.h"
#include "platform/rtl/exception.h"

#ifndef PDXSCRIBE_CORPUS_DIR
#define PDXSCRIBE_CORPUS_DIR ""
#endif

namespace fs = std::filesystem;

namespace {

struct Case {
  std::string label;  // in benchmark names
  fs::path dir;
  std::string table;  // the table's name in dir, without extension
  fs::path db() const;
};

fs::path Case::db() const {
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (name.size() == table.size() + 3 && strncasecmp(name.c_str(), (table + ".db").c_str(), name.size()) == 0) return e.path();
  }
  return dir / (table + ".DB");
}

// --- making the tables ---------------------------------------------------------------------

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "bench_open: %s\n", what.c_str());
  std::exit(1);
}

// Writes an unkeyed table with pxlib: Alpha, Long, Number, Date and a wide Alpha, `records`
// records of 316 bytes.
void write_with_pxlib(const fs::path& file, long records) {
  pxdoc_t* doc = PX_new();
  if (doc == nullptr) die("pxlib: PX_new failed");
  const PxColumn columns[] = {{"Name", pxfAlpha, 60}, {"Count", pxfLong, 4}, {"Amount", pxfNumber, 8},
                        {"Day", pxfDate, 4},    {"Note", pxfAlpha, 240}};
  if (!create_pxlib_table(doc, file.c_str(), columns)) die(file.string() + ": pxlib cannot create it");
  std::vector<char> rec(static_cast<size_t>(PX_get_recordsize(doc)));
  char text[64];
  char note[] = "A note that fills part of the wide field";
  for (long r = 0; r < records; ++r) {
    std::memset(rec.data(), 0, rec.size());
    char* p = rec.data();
    std::snprintf(text, sizeof text, "Name %ld", r);
    PX_put_data_alpha(doc, p, 60, text);
    PX_put_data_long(doc, p + 60, 4, static_cast<int>(r));
    PX_put_data_double(doc, p + 64, 8, static_cast<double>(r) * 1.25);
    PX_put_data_long(doc, p + 72, 4, 730000 + static_cast<int>(r % 3650));
    PX_put_data_alpha(doc, p + 76, 240, note);
    if (PX_put_record(doc, rec.data()) < 0) die(file.string() + ": pxlib cannot write record " + std::to_string(r));
  }
  PX_close(doc);
  PX_delete(doc);
}

// Copies the files of the table `table` in `from` (the data file and every companion with the
// same name, any letter case) into `to`.
void copy_family(const fs::path& from, const std::string& table, const fs::path& to) {
  fs::create_directories(to);
  for (const auto& e : fs::directory_iterator(from)) {
    const std::string stem = e.path().stem().string();
    if (stem.size() == table.size() && strncasecmp(stem.c_str(), table.c_str(), stem.size()) == 0)
      fs::copy_file(e.path(), to / e.path().filename());
  }
}

class Fixture {
 public:
  Fixture() {
    char pattern[] = "/tmp/pdx-bench-open-XXXXXX";
    const char* base = ::mkdtemp(pattern);
    if (base == nullptr) die("cannot make a temporary folder");
    root_ = base;
    // An empty alias file, so that the user's aliases play no part.
    std::fclose(std::fopen((root_ / "aliases.ini").c_str(), "w"));
    ::setenv("PDXSCRIBE_ALIASES", (root_ / "aliases.ini").c_str(), 1);

    PX_boot();
    fs::create_directories(root_ / "made");
    write_with_pxlib(root_ / "made" / "Small.DB", 5);
    // About 100 MB: 316-byte records in 2 KiB blocks.
    write_with_pxlib(root_ / "made" / "Large.DB", 330000);
    cases_.push_back({"small", root_ / "made", "Small"});
    cases_.push_back({"100MB", root_ / "made", "Large"});

    const fs::path corpus = PDXSCRIBE_CORPUS_DIR;
    if (!corpus.empty() && fs::is_directory(corpus)) {
      const struct {
        const char* label;
        const char* folder;
        const char* table;
      } real[] = {{"CUSTOMER", "paradoxdriver/db", "CUSTOMER"},
                  {"parts", "sample-demos", "parts"},
                  {"ZIPCODES", "paradoxdriver/areas", "ZIPCODES"}};
      for (const auto& r : real) {
        copy_family(corpus / r.folder, r.table, root_ / r.label);
        cases_.push_back({r.label, root_ / r.label, r.table});
      }
    } else {
      std::fprintf(stderr, "bench_open: no folder of real tables at %s; only the made tables are measured\n",
                   corpus.string().c_str());
    }
  }
  ~Fixture() {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  const std::vector<Case>& cases() const { return cases_; }
  std::uintmax_t size_of(const Case& c) const {
    std::error_code ec;
    return fs::file_size(c.db(), ec);
  }

 private:
  fs::path root_;
  std::vector<Case> cases_;
};

// --- the three ways of opening -------------------------------------------------------------

void open_headers(benchmark::State& state, const Case& c) {
  const fs::path db = c.db();
  for (auto _ : state) {
    try {
      paradox::OpenedTable t = paradox::open_table(db);
      benchmark::DoNotOptimize(t.header.fields.size());
    } catch (const paradox::Error& e) {
      state.SkipWithError(e.what());
      break;
    }
  }
}

void open_ttable(benchmark::State& state, const Case& c) {
  TTable table;
  table.DatabaseName = c.dir.string();
  table.TableName = c.table;
  for (auto _ : state) {
    try {
      table.Active = true;
      std::size_t bytes = 0;
      for (int i = 0; i < table.FieldDefs->Count(); ++i) {
        const TFieldDef* d = (*table.FieldDefs)[i];
        bytes += d->Name.size() + static_cast<std::size_t>(d->DataType) + static_cast<std::size_t>(d->Size);
      }
      for (int j = 0; j < table.IndexDefs->Count(); ++j) {
        const TIndexDef* d = (*table.IndexDefs)[j];
        bytes += d->Name.size() + d->Fields.size() + d->Options.Bits();
      }
      benchmark::DoNotOptimize(bytes);
      table.Active = false;
    } catch (const Exception& e) {
      state.SkipWithError(e.Message.c_str());
      break;
    }
  }
}

void remember_message(pxdoc_t*, int, const char* msg, void* data) {
  auto* first = static_cast<std::string*>(data);
  if (first->empty()) *first = msg;
}

void open_pxlib(benchmark::State& state, const Case& c) {
  const std::string db = c.db().string();
  std::string message;
  for (auto _ : state) {
    pxdoc_t* doc = PX_new3(remember_message, nullptr, nullptr, nullptr, &message);
    if (doc == nullptr || PX_open_file(doc, db.c_str()) != 0) {
      if (doc) PX_delete(doc);
      state.SkipWithError(("pxlib cannot open " + db + ": " + message).c_str());
      break;
    }
    std::size_t bytes = 0;
    const int n = PX_get_num_fields(doc);
    for (int i = 0; i < n; ++i) {
      const pxfield_t* f = PX_get_field(doc, i);
      bytes += std::strlen(f->px_fname) + static_cast<std::size_t>(f->px_ftype) + static_cast<std::size_t>(f->px_flen) +
               static_cast<std::size_t>(f->px_fdc);
    }
    benchmark::DoNotOptimize(bytes);
    PX_close(doc);
    PX_delete(doc);
  }
}

// --- the summary ---------------------------------------------------------------------------

// The console report (in colour on a terminal), keeping the seconds per iteration of every
// benchmark by name: the median when there are repetitions, else the mean of the runs.
class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  SummaryReporter() : ConsoleReporter(::isatty(1) ? OO_Defaults : OO_Tabular) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& r : runs) {
      if (r.error_occurred || r.iterations <= 0) continue;
      const double per_iteration = r.real_accumulated_time / static_cast<double>(r.iterations);
      const std::string name = r.run_name.str();
      if (r.run_type == Run::RT_Iteration) {
        sums_[name].first += per_iteration;
        sums_[name].second += 1;
      } else if (r.aggregate_name == "median") {
        medians_[name] = per_iteration;
      }
    }
  }
  // Seconds per open, or 0 when that benchmark did not run.
  double seconds(const std::string& name) const {
    if (const auto m = medians_.find(name); m != medians_.end()) return m->second;
    const auto it = sums_.find(name);
    return it == sums_.end() ? 0.0 : it->second.first / it->second.second;
  }

 private:
  std::map<std::string, std::pair<double, int>> sums_;
  std::map<std::string, double> medians_;
};

const char* const kWays[] = {"open_table", "TTable", "pxlib"};

void print_summary(const SummaryReporter& rep, const Fixture& fx) {
  auto ratio = [](double a, double b) { return (a > 0 && b > 0) ? a / b : 0.0; };
  std::printf("\nOne open, microseconds (ours/pxlib: the time of ours divided by pxlib's)\n");
  std::printf("%-10s %12s %12s %12s %12s %12s %14s\n", "table", "data bytes", "open_table", "TTable", "pxlib",
              "open/pxlib", "TTable/pxlib");
  for (const auto& c : fx.cases()) {
    double t[3];
    for (int w = 0; w < 3; ++w) t[w] = rep.seconds(std::string(kWays[w]) + "/" + c.label);
    std::printf("%-10s %12ju %12.2f %12.2f %12.2f %12.4g %14.4g\n", c.label.c_str(), fx.size_of(c), t[0] * 1e6,
                t[1] * 1e6, t[2] * 1e6, ratio(t[0], t[2]), ratio(t[1], t[2]));
  }
  std::printf("\nThe 100 MB table's time divided by the small table's\n");
  for (const char* w : kWays) {
    const std::string way = w;
    std::printf("%-10s %8.2f\n", w, ratio(rep.seconds(way + "/100MB"), rep.seconds(way + "/small")));
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  Fixture fixture;
  for (const auto& c : fixture.cases()) {
    benchmark::RegisterBenchmark(("open_table/" + c.label).c_str(), open_headers, c);
    benchmark::RegisterBenchmark(("TTable/" + c.label).c_str(), open_ttable, c);
    benchmark::RegisterBenchmark(("pxlib/" + c.label).c_str(), open_pxlib, c);
  }
  SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  print_summary(reporter, fixture);
  benchmark::Shutdown();
  return 0;
}
