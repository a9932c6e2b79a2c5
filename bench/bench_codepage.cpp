// Code-page work as the programs do it for every name: conversion to UTF-8 and
// from a table's code page, and letter case, in single- and double-byte code pages.
#include <benchmark/benchmark.h>

#include "platform/rtl/codepage.h"
#include "platform/rtl/sysutils.h"

namespace {

// A field name of about 20 characters in each code page.
std::string name_in(int cp) {
    switch (cp) {
        case 1251: return rtl::from_utf8("Инвентарный номер 12", 1251);
        case 932: return rtl::from_utf8("表顧客番号名前 Q12", 932);
        default: return rtl::from_utf8("Gr\xC3\xB6\xC3\x9F" "e der Teile 12", 1252);
    }
}

void BM_ToUtf8(benchmark::State& state) {
    const int cp = static_cast<int>(state.range(0));
    const std::string s = name_in(cp);
    for (auto _ : state) benchmark::DoNotOptimize(rtl::to_utf8(s, cp));
}
BENCHMARK(BM_ToUtf8)->Arg(1252)->Arg(1251)->Arg(932);

void BM_FromUtf8(benchmark::State& state) {
    const int cp = static_cast<int>(state.range(0));
    const std::string s = rtl::to_utf8(name_in(cp), cp);
    for (auto _ : state) benchmark::DoNotOptimize(rtl::from_utf8(s, cp));
}
BENCHMARK(BM_FromUtf8)->Arg(1252)->Arg(1251)->Arg(932);

// A table's name in its own code page (866) to the ANSI code page (1251).
void BM_Convert866To1251(benchmark::State& state) {
    const std::string s = rtl::from_utf8("Инвентарный номер 12", 866);
    for (auto _ : state) benchmark::DoNotOptimize(rtl::convert(s, 866, 1251));
}
BENCHMARK(BM_Convert866To1251);

void BM_AnsiLowerCase(benchmark::State& state) {
    const int cp = static_cast<int>(state.range(0));
    rtl::set_ansi_codepage(cp);
    const AnsiString s = name_in(cp);
    for (auto _ : state) benchmark::DoNotOptimize(AnsiLowerCase(s));
    rtl::reset_ansi_codepage();
}
BENCHMARK(BM_AnsiLowerCase)->Arg(1252)->Arg(1251)->Arg(932);

void BM_AnsiCompareText(benchmark::State& state) {
    const int cp = static_cast<int>(state.range(0));
    rtl::set_ansi_codepage(cp);
    const AnsiString a = name_in(cp), b = AnsiUpperCase(a);
    for (auto _ : state) benchmark::DoNotOptimize(AnsiCompareText(a, b));
    rtl::reset_ansi_codepage();
}
BENCHMARK(BM_AnsiCompareText)->Arg(1252)->Arg(1251)->Arg(932);

}  // namespace

BENCHMARK_MAIN();
