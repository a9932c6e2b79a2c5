/*
 * One constant table ties colour values to their names, and the lookups in both directions scan it
 * from the top, as does the list of standard names. Numeric work takes another path: ColorToRGB
 * resolves a TColor through Qt to a plain value, and ContrastRatio turns two such values into
 * luminances and compares them.
 */
#include "platform/vcl/color.h"

#include <algorithm>
#include <cmath>

#include <cstdio>

#include "platform/rtl/sysutils.h"
#include "platform/vcl/qt_color.h"

namespace {

struct Entry {
    TColor color;
    const char* ident;
};

// Order matters: it is the chooser's list (system colours by their index).
constexpr Entry kColors[] = {
    {clBlack, "clBlack"},
    {clMaroon, "clMaroon"},
    {clGreen, "clGreen"},
    {clOlive, "clOlive"},
    {clNavy, "clNavy"},
    {clPurple, "clPurple"},
    {clTeal, "clTeal"},
    {clGray, "clGray"},
    {clSilver, "clSilver"},
    {clRed, "clRed"},
    {clLime, "clLime"},
    {clYellow, "clYellow"},
    {clBlue, "clBlue"},
    {clFuchsia, "clFuchsia"},
    {clAqua, "clAqua"},
    {clWhite, "clWhite"},
    {clMoneyGreen, "clMoneyGreen"},
    {clSkyBlue, "clSkyBlue"},
    {clCream, "clCream"},
    {clMedGray, "clMedGray"},
    {clScrollBar, "clScrollBar"},
    {clBackground, "clBackground"},
    {clActiveCaption, "clActiveCaption"},
    {clInactiveCaption, "clInactiveCaption"},
    {clMenu, "clMenu"},
    {clWindow, "clWindow"},
    {clWindowFrame, "clWindowFrame"},
    {clMenuText, "clMenuText"},
    {clWindowText, "clWindowText"},
    {clCaptionText, "clCaptionText"},
    {clActiveBorder, "clActiveBorder"},
    {clInactiveBorder, "clInactiveBorder"},
    {clAppWorkSpace, "clAppWorkSpace"},
    {clHighlight, "clHighlight"},
    {clHighlightText, "clHighlightText"},
    {clBtnFace, "clBtnFace"},
    {clBtnShadow, "clBtnShadow"},
    {clGrayText, "clGrayText"},
    {clBtnText, "clBtnText"},
    {clInactiveCaptionText, "clInactiveCaptionText"},
    {clBtnHighlight, "clBtnHighlight"},
    {cl3DDkShadow, "cl3DDkShadow"},
    {cl3DLight, "cl3DLight"},
    {clInfoText, "clInfoText"},
    {clInfoBk, "clInfoBk"},
    {clHotLight, "clHotLight"},
    {clGradientActiveCaption, "clGradientActiveCaption"},
    {clGradientInactiveCaption, "clGradientInactiveCaption"},
    {clMenuHighlight, "clMenuHighlight"},
    {clMenuBar, "clMenuBar"},
    {clNone, "clNone"},
    {clDefault, "clDefault"},
};

}  // namespace

bool IdentToColor(const AnsiString& ident, TColor& color) {
    for (const Entry& e : kColors)
        if (AnsiSameText(ident, e.ident)) {
            color = e.color;
            return true;
        }
    return false;
}

// On a miss ident is left untouched, so callers must test the result.
bool ColorToIdent(TColor color, AnsiString& ident) {
    for (const Entry& e : kColors)
        if (e.color == color) {
            ident = e.ident;
            return true;
        }
    return false;
}

AnsiString ColorToString(TColor color) {
    AnsiString ident;
    if (ColorToIdent(color, ident)) return ident;
    char buf[16];
    // The cast makes a negative system value print as its bit pattern: index 25, which has no name
    // in the table, gives "$80000019". The nine characters and the terminator fit in buf.
    std::snprintf(buf, sizeof buf, "$%08X", static_cast<unsigned>(color));
    return buf;
}

const std::vector<AnsiString>& StandardColorIdents() {
    // Built on the first call and shared afterwards, so callers may keep the reference instead of
    // copying the list.
    static const std::vector<AnsiString> list = [] {
        std::vector<AnsiString> v;
        for (const Entry& e : kColors)
            if (e.color != clNone && e.color != clDefault) v.emplace_back(e.ident);
        return v;
    }();
    return list;
}

std::int32_t ColorToRGB(TColor color) {
    const QColor c = qtbridge::ToQColor(color);
    // Red goes in the lowest byte, the reverse of the usual web order: red 0x12, green 0x34, blue
    // 0x56 give 0x563412.
    return (c.blue() << 16) | (c.green() << 8) | c.red();
}

namespace {
// Takes a resolved 0x00BBGGRR value, not a system colour. The three weights add up to 1, so black
// gives 0 and white gives 1.
double RelativeLuminance(std::int32_t rgb) {
    auto channel = [](int v) {
        const double c = v / 255.0;
        // Undoes the sRGB curve, which is linear near black: 10 (0.039) is divided, 11 (0.043)
        // takes the power, and 128 becomes about 0.216.
        return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    const int r = rgb & 0xFF, g = (rgb >> 8) & 0xFF, b = (rgb >> 16) & 0xFF;
    return 0.2126 * channel(r) + 0.7152 * channel(g) + 0.0722 * channel(b);
}
}  // namespace

double ContrastRatio(TColor a, TColor b) {
    const double la = RelativeLuminance(ColorToRGB(a)), lb = RelativeLuminance(ColorToRGB(b));
    // The 0.05 keeps the divisor above zero for black: white on black is 1.05 / 0.05 = 21. Taking
    // max and min makes the argument order irrelevant.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}
