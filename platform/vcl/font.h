#pragma once
// TFont: the font of a control, with the usual settings.
//
// Height is in pixels: a negative Height is the height of the characters
// themselves (what Qt calls the pixel size), a positive one the height of the
// whole character cell. Size is in points at 96 pixels per inch
// (Height = -Size * 96 / 72). "MS Sans Serif" is drawn with Liberation Sans and
// "Courier New" with Liberation Mono; other names are passed on as they are.
#include <functional>

#include "platform/rtl/ansi_string.h"
#include "platform/vcl/color.h"
#include "platform/vcl/property.h"
#include "platform/vcl/small_set.h"

class QFont;

enum TFontStyle { fsBold, fsItalic, fsUnderline, fsStrikeOut };
using TFontStyles = TSmallSet<TFontStyle>;

class TFont {
public:
    TFont();
    TFont(const TFont&) = delete;
    TFont& operator=(const TFont&) = delete;

    TProperty<AnsiString> Name;
    TProperty<int> Height;
    TProperty<int> Size;
    TProperty<TFontStyles> Style;
    TProperty<TColor> Color;

    // Copies every setting of source (one change notification).
    void Assign(const TFont& source);
    // The Qt font these settings draw with.
    QFont ToQFont() const;

    // Called after every change; the owning control applies the font.
    std::function<void()> OnChange;

private:
    void Changed();
    AnsiString name_ = "MS Sans Serif";
    int height_ = -11;
    TFontStyles style_;
    TColor color_ = clWindowText;
};

namespace qtbridge {
// The family that draws a font name ("MS Sans Serif" -> "Liberation Sans").
AnsiString FontFamilyFor(const AnsiString& name);
}
