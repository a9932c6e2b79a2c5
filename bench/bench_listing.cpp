// The listing of a wide table: 255 fields and 64 indexes with options.
#include <benchmark/benchmark.h>

#include "generator/create_statements.h"

namespace {

InMemoryTableDefinition wide_table() {
    InMemoryTableDefinition def;
    // Type values cycle through 1 to 20: field 19 gets 20, field 20 gets 1 again.
    for (int i = 0; i < 255; ++i)
        def.Fields().push_back(TFieldDef{"Field_" + IntToStr(i), static_cast<TFieldType>(1 + i % 20), i % 255, i % 33, i % 3 == 0});
    // Each index joins two neighbouring fields, the last Field_63 and Field_64, and its option
    // bits run from 1 to 31, never 0.
    for (int j = 0; j < 64; ++j)
        def.Indexes().push_back(TIndexDef{"Index_" + IntToStr(j), "Field_" + IntToStr(j) + ";Field_" + IntToStr(j + 1),
                                          TIndexOptions(static_cast<std::uint8_t>(1 + j % 31))});
    return def;
}

void BM_ListingOfWideTable(benchmark::State& state) {
    auto def = wide_table();
    for (auto _ : state) {
        // A new list each pass keeps lines from piling up; its construction and destruction are
        // timed too.
        TStringList lines;
        write_create_statements("WideTable", def, lines);
        benchmark::DoNotOptimize(lines.Count());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ListingOfWideTable);

}  // namespace
