/*
 * Case conversion is left to the rtl code page functions; comparison lowers both texts first, and
 * equality is a comparison result of zero.
 */
#include "platform/rtl/sysutils.h"

#include "platform/rtl/codepage.h"

AnsiString AnsiLowerCase(const AnsiString& s) { return AnsiString(rtl::lower_case(s)); }

AnsiString AnsiUpperCase(const AnsiString& s) { return AnsiString(rtl::upper_case(s)); }

int AnsiCompareText(const AnsiString& a, const AnsiString& b) {
    const std::string x = rtl::lower_case(a), y = rtl::lower_case(b);
    const size_t n = x.size() < y.size() ? x.size() : y.size();
    for (size_t i = 0; i < n; ++i) {
        // As a signed char, 0xE4 would sort before 'z'; unsigned, 228 comes after 122.
        const auto p = static_cast<unsigned char>(x[i]), q = static_cast<unsigned char>(y[i]);
        if (p != q) return p < q ? -1 : 1;
    }
    // When the common part is equal the shorter text comes first: "ab" against "abc" gives -1.
    if (x.size() == y.size()) return 0;
    return x.size() < y.size() ? -1 : 1;
}

bool AnsiSameText(const AnsiString& a, const AnsiString& b) { return AnsiCompareText(a, b) == 0; }
