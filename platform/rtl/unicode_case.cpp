#include "platform/rtl/unicode_case.h"

namespace rtl {
namespace {

// A run of letters where upper and lower case alternate: the capital on
// `first` (even or odd, as the run starts), its small letter on the next.
bool in_pairs(char32_t c, char32_t first, char32_t last) { return c >= first && c <= last; }

// For a character inside an alternating run starting at `first` (a
// capital): true when c is the capital of its pair.
bool is_pair_capital(char32_t c, char32_t first) { return ((c - first) & 1) == 0; }

struct PairRun {
    char32_t first, last;  // first is a capital; the run ends on a small letter
};

// Alternating runs in Latin Extended-A and -B, and Cyrillic.
constexpr PairRun kRuns[] = {
    {0x0100, 0x012F}, {0x0132, 0x0137}, {0x0139, 0x0148}, {0x014A, 0x0177}, {0x0179, 0x017E},
    {0x01A0, 0x01A5}, {0x01AF, 0x01B0},
    {0x0460, 0x0481}, {0x048A, 0x04BF}, {0x04C1, 0x04CE}, {0x04D0, 0x052F},
};

const PairRun* run_of(char32_t c) {
    for (const auto& r : kRuns)
        if (in_pairs(c, r.first, r.last)) return &r;
    return nullptr;
}

}  // namespace

char32_t simple_lower(char32_t c) {
    if (c >= 'A' && c <= 'Z') return c + 0x20;
    if (c < 0xC0) return c;
    if (c <= 0xDE) return c == 0xD7 ? c : c + 0x20;
    if (c == 0x0130) return 'i';
    if (c == 0x0178) return 0xFF;
    if (c == 0x0191) return 0x0192;
    if (const PairRun* r = run_of(c)) return is_pair_capital(c, r->first) ? c + 1 : c;
    // Greek
    if (c == 0x0386) return 0x03AC;
    if (c >= 0x0388 && c <= 0x038A) return c + 0x25;
    if (c == 0x038C) return 0x03CC;
    if (c == 0x038E || c == 0x038F) return c + 0x3F;
    if ((c >= 0x0391 && c <= 0x03A1) || (c >= 0x03A3 && c <= 0x03AB)) return c + 0x20;
    // Cyrillic
    if (c >= 0x0400 && c <= 0x040F) return c + 0x50;
    if (c >= 0x0410 && c <= 0x042F) return c + 0x20;
    if (c == 0x04C0) return 0x04CF;
    return c;
}

char32_t simple_upper(char32_t c) {
    if (c >= 'a' && c <= 'z') return c - 0x20;
    if (c == 0xB5) return 0x039C;  // micro sign: Greek capital mu
    if (c < 0xE0) return c;
    if (c <= 0xFE) return c == 0xF7 ? c : c - 0x20;
    if (c == 0xFF) return 0x0178;
    if (c == 0x0131) return 'I';
    if (c == 0x017F) return 'S';
    if (c == 0x0192) return 0x0191;
    if (const PairRun* r = run_of(c)) return is_pair_capital(c, r->first) ? c : c - 1;
    // Greek
    if (c == 0x03AC) return 0x0386;
    if (c >= 0x03AD && c <= 0x03AF) return c - 0x25;
    if (c == 0x03C2) return 0x03A3;  // final sigma
    if ((c >= 0x03B1 && c <= 0x03C1) || (c >= 0x03C3 && c <= 0x03CB)) return c - 0x20;
    if (c == 0x03CC) return 0x038C;
    if (c == 0x03CD || c == 0x03CE) return c - 0x3F;
    // Cyrillic
    if (c >= 0x0430 && c <= 0x044F) return c - 0x20;
    if (c >= 0x0450 && c <= 0x045F) return c - 0x50;
    if (c == 0x04CF) return 0x04C0;
    return c;
}

}  // namespace rtl
