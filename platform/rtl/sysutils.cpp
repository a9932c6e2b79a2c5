#include "platform/rtl/sysutils.h"

namespace {

unsigned char lower1252(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return static_cast<unsigned char>(c + 0x20);
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return static_cast<unsigned char>(c + 0x20);
    switch (c) {
        case 0x8A: return 0x9A;
        case 0x8C: return 0x9C;
        case 0x8E: return 0x9E;
        case 0x9F: return 0xFF;
        default: return c;
    }
}

unsigned char upper1252(unsigned char c) {
    if (c >= 'a' && c <= 'z') return static_cast<unsigned char>(c - 0x20);
    if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return static_cast<unsigned char>(c - 0x20);
    switch (c) {
        case 0x9A: return 0x8A;
        case 0x9C: return 0x8C;
        case 0x9E: return 0x8E;
        case 0xFF: return 0x9F;
        default: return c;
    }
}

}  // namespace

AnsiString AnsiLowerCase(const AnsiString& s) {
    AnsiString out(s);
    for (auto& ch : out) ch = static_cast<char>(lower1252(static_cast<unsigned char>(ch)));
    return out;
}

AnsiString AnsiUpperCase(const AnsiString& s) {
    AnsiString out(s);
    for (auto& ch : out) ch = static_cast<char>(upper1252(static_cast<unsigned char>(ch)));
    return out;
}

int AnsiCompareText(const AnsiString& a, const AnsiString& b) {
    const size_t n = a.size() < b.size() ? a.size() : b.size();
    for (size_t i = 0; i < n; ++i) {
        const unsigned char x = lower1252(static_cast<unsigned char>(a[i]));
        const unsigned char y = lower1252(static_cast<unsigned char>(b[i]));
        if (x != y) return x < y ? -1 : 1;
    }
    if (a.size() == b.size()) return 0;
    return a.size() < b.size() ? -1 : 1;
}

bool AnsiSameText(const AnsiString& a, const AnsiString& b) { return AnsiCompareText(a, b) == 0; }
