/*
 * Holds a font's settings and builds a QFont from them on request. Property setters store their
 * value and then call Changed, which notifies through OnChange. Size has no field of its own but
 * is converted to and from height_, so the last of Height and Size to be set wins. The colour is
 * not part of the QFont; whoever draws must apply it.
 */
#include "platform/vcl/font.h"

#include <QFont>
#include <QFontMetricsF>
#include <cmath>

#include "platform/rtl/sysutils.h"
#include "platform/vcl/qt_text.h"

namespace qtbridge {

AnsiString FontFamilyFor(const AnsiString& name) {
    static const struct {
        const char* from;
        const char* to;
    } kMap[] = {
        {"MS Sans Serif", "Liberation Sans"},  {"MS Shell Dlg", "Liberation Sans"},
        {"MS Shell Dlg 2", "Liberation Sans"}, {"Arial", "Liberation Sans"},
        {"Courier New", "Liberation Mono"},    {"Courier", "Liberation Mono"},
        {"Times New Roman", "Liberation Serif"},
    };
    for (const auto& m : kMap)
        if (AnsiSameText(name, m.from)) return m.to;
    return name;
}

}  // namespace qtbridge

TFont::TFont()
    : Name([this] { return name_; },
           [this](const AnsiString& v) {
               name_ = v;
               Changed();
           }),
      Height([this] { return height_; },
             [this](const int& v) {
                 height_ = v;
                 Changed();
             }),
      Size([this] { return static_cast<int>(std::lround(-height_ * 72.0 / 96.0)); },
           [this](const int& v) {
               // Size 8 gives 10.67, stored as -11; reading that back gives 8.25, so 8 again.
               height_ = -static_cast<int>(std::lround(v * 96.0 / 72.0));
               Changed();
           }),
      Style([this] { return style_; },
            [this](const TFontStyles& v) {
                style_ = v;
                Changed();
            }),
      Color([this] { return color_; },
            [this](const TColor& v) {
                color_ = v;
                Changed();
            }) {}

void TFont::Assign(const TFont& source) {
    name_ = source.name_;
    height_ = source.height_;
    style_ = source.style_;
    color_ = source.color_;
    Changed();
}

void TFont::Changed() {
    if (OnChange) OnChange();
}

QFont TFont::ToQFont() const {
    QFont f(qtbridge::ToQt(qtbridge::FontFamilyFor(name_)));
    // Tests the mapped family, so "Courier New" counts as monospaced by way of "Liberation Mono".
    f.setStyleHint(f.family().contains("Mono") ? QFont::TypeWriter : QFont::SansSerif);
    f.setBold(style_.Contains(fsBold));
    f.setItalic(style_.Contains(fsItalic));
    f.setUnderline(style_.Contains(fsUnderline));
    f.setStrikeOut(style_.Contains(fsStrikeOut));
    // A height of 0 matches neither branch and leaves Qt's default size.
    if (height_ < 0) {
        f.setPixelSize(-height_);
    } else if (height_ > 0) {
        // A cell height: scale the character height by the font's own proportions.
        QFont probe = f;
        probe.setPixelSize(100);
        const QFontMetricsF m(probe);
        const double cell = m.ascent() + m.descent();
        // If the cell measures 115 at 100 pixels, a Height of 23 gives 23 * 100 / 115 = 20. The
        // lower bound of 1 is there because setPixelSize does not accept 0.
        f.setPixelSize(std::max(1, static_cast<int>(std::lround(height_ * 100.0 / (cell > 0 ? cell : 100.0)))));
    }
    return f;
}
