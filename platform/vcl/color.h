#pragma once
// Colours: TColor values, their identifiers and their conversion.
//
// A TColor is 0x00BBGGRR for a fixed colour. A system colour is
// 0x80000000 | index (a negative number) and means whatever the desktop's
// palette gives for that role; here the roles are taken from the Qt palette.
// clNone and clDefault are the two special values.
#include <cstdint>
#include <vector>

#include "platform/rtl/ansi_string.h"

enum TColor : std::int32_t {
    clBlack = 0x000000,
    clMaroon = 0x000080,
    clGreen = 0x008000,
    clOlive = 0x008080,
    clNavy = 0x800000,
    clPurple = 0x800080,
    clTeal = 0x808000,
    clGray = 0x808080,
    clSilver = 0xC0C0C0,
    clRed = 0x0000FF,
    clLime = 0x00FF00,
    clYellow = 0x00FFFF,
    clBlue = 0xFF0000,
    clFuchsia = 0xFF00FF,
    clAqua = 0xFFFF00,
    clWhite = 0xFFFFFF,

    clMoneyGreen = 0xC0DCC0,
    clSkyBlue = 0xF0CAA6,
    clCream = 0xF0FBFF,
    clMedGray = 0xA4A0A0,

    clScrollBar = std::int32_t(0x80000000u | 0),
    clBackground = std::int32_t(0x80000000u | 1),
    clActiveCaption = std::int32_t(0x80000000u | 2),
    clInactiveCaption = std::int32_t(0x80000000u | 3),
    clMenu = std::int32_t(0x80000000u | 4),
    clWindow = std::int32_t(0x80000000u | 5),
    clWindowFrame = std::int32_t(0x80000000u | 6),
    clMenuText = std::int32_t(0x80000000u | 7),
    clWindowText = std::int32_t(0x80000000u | 8),
    clCaptionText = std::int32_t(0x80000000u | 9),
    clActiveBorder = std::int32_t(0x80000000u | 10),
    clInactiveBorder = std::int32_t(0x80000000u | 11),
    clAppWorkSpace = std::int32_t(0x80000000u | 12),
    clHighlight = std::int32_t(0x80000000u | 13),
    clHighlightText = std::int32_t(0x80000000u | 14),
    clBtnFace = std::int32_t(0x80000000u | 15),
    clBtnShadow = std::int32_t(0x80000000u | 16),
    clGrayText = std::int32_t(0x80000000u | 17),
    clBtnText = std::int32_t(0x80000000u | 18),
    clInactiveCaptionText = std::int32_t(0x80000000u | 19),
    clBtnHighlight = std::int32_t(0x80000000u | 20),
    cl3DDkShadow = std::int32_t(0x80000000u | 21),
    cl3DLight = std::int32_t(0x80000000u | 22),
    clInfoText = std::int32_t(0x80000000u | 23),
    clInfoBk = std::int32_t(0x80000000u | 24),
    clHotLight = std::int32_t(0x80000000u | 26),
    clGradientActiveCaption = std::int32_t(0x80000000u | 27),
    clGradientInactiveCaption = std::int32_t(0x80000000u | 28),
    clMenuHighlight = std::int32_t(0x80000000u | 29),
    clMenuBar = std::int32_t(0x80000000u | 30),

    clNone = 0x1FFFFFFF,
    clDefault = 0x20000000,
};

// True when ident names a colour (letter case ignored: "CLLIME", "cllime"),
// which is then stored in color; false otherwise, color left as it was.
bool IdentToColor(const AnsiString& ident, TColor& color);
// The identifier of a colour that has one ("clLime"); false otherwise.
bool ColorToIdent(TColor color, AnsiString& ident);
// The identifier of a colour, or its value as "$00BBGGRR" when it has none.
AnsiString ColorToString(TColor color);

// The colour chooser's default list, in order: the 16 standard colours, the
// 4 extended ones, then the system colours. clNone and clDefault are not in it.
const std::vector<AnsiString>& StandardColorIdents();

// The 0x00BBGGRR value a colour shows as now (system colours through the Qt
// palette; clNone and clDefault as clBlack, clWindow).
std::int32_t ColorToRGB(TColor color);

// The contrast ratio of two colours as they show now, from 1 (the same
// lightness) to 21 (black and white): the ratio of their relative luminances
// (sRGB, each plus 0.05), the lighter one over the darker one. Text needs at
// least 4.5 against its background to be read comfortably.
double ContrastRatio(TColor a, TColor b);
