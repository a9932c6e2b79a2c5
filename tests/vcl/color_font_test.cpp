// Colour identifiers, the colour chooser and fonts.
#include <QApplication>
#include <QComboBox>
#include <QFontInfo>
#include <QLabel>
#include <QPalette>
#include <algorithm>

#include <gtest/gtest.h>

#include "platform/vcl/all.h"
#include "platform/vcl/qt_color.h"

TEST(Colors, IdentToColorIgnoresCaseAndRefusesUnknownNames) {
    // The values are laid out as blue, green, red from the high byte down: clRed is 0x0000FF and
    // clNavy 0x800000. System colours carry the top bit, as in 0x8000000F, and need the cast to
    // fit a signed type.
    const struct {
        const char* ident;
        bool known;
        std::int32_t value;
    } cases[] = {
        {"clLime", true, 0x00FF00},
        {"CLLIME", true, 0x00FF00},
        {"cllime", true, 0x00FF00},
        {"clRed", true, 0x0000FF},
        {"clNavy", true, 0x800000},
        {"clMoneyGreen", true, 0xC0DCC0},
        {"clSkyBlue", true, 0xF0CAA6},
        {"clCream", true, 0xF0FBFF},
        {"clMedGray", true, 0xA4A0A0},
        {"clBtnFace", true, std::int32_t(0x8000000F)},
        {"clwindowtext", true, std::int32_t(0x80000008)},
        {"clNone", true, 0x1FFFFFFF},
        {"", false, 0},
        {"clLim", false, 0},
        {"Lime", false, 0},
        {" clLime", false, 0},
        {"clLime ", false, 0},
        {"clGrey", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ident);
        // A colour that no row expects, so that a refused name can be seen to leave the variable
        // as it was.
        TColor color = clPurple;
        EXPECT_EQ(IdentToColor(c.ident, color), c.known);
        EXPECT_EQ(static_cast<std::int32_t>(color), c.known ? c.value : std::int32_t(clPurple));
    }
}

TEST(Colors, TheChoosersListIsStandardExtendedThenSystemAndEveryItemConverts) {
    const auto& idents = StandardColorIdents();
    // Guards the fixed indexes below: 0 to 15 are the standard colours, 16 to 19 the extended
    // ones, and the system colours follow from 20.
    ASSERT_GE(idents.size(), 40u);
    EXPECT_EQ(idents[0], "clBlack");
    EXPECT_EQ(idents[15], "clWhite");
    EXPECT_EQ(idents[16], "clMoneyGreen");
    EXPECT_EQ(idents[19], "clMedGray");
    EXPECT_NE(std::find(idents.begin(), idents.end(), "clLime"), idents.end());
    for (size_t i = 0; i < idents.size(); ++i) {
        SCOPED_TRACE(idents[i]);
        TColor c;
        ASSERT_TRUE(IdentToColor(idents[i], c));
        AnsiString back;
        // Name to colour and back must give the same spelling, so no two entries of the list may
        // share a value.
        ASSERT_TRUE(ColorToIdent(c, back));
        EXPECT_EQ(back, idents[i]);
        // The top bit marks a system colour. clNone is a known name but lacks the bit, so it
        // cannot stand among the entries from 20 on.
        const bool system = (static_cast<std::uint32_t>(c) & 0x80000000u) != 0;
        EXPECT_EQ(system, i >= 20);
    }
}

TEST(Colors, SystemColoursComeFromTheQtPalette) {
    const QPalette pal = QApplication::palette();
    EXPECT_EQ(qtbridge::ToQColor(clBtnFace), pal.color(QPalette::Window));
    EXPECT_EQ(qtbridge::ToQColor(clWindow), pal.color(QPalette::Base));
    EXPECT_EQ(qtbridge::ToQColor(clWindowText), pal.color(QPalette::WindowText));
    EXPECT_EQ(qtbridge::ToQColor(clHighlight), pal.color(QPalette::Highlight));
    EXPECT_EQ(qtbridge::ToQColor(clLime), QColor(0, 255, 0));
    EXPECT_EQ(qtbridge::ToQColor(clNavy), QColor(0, 0, 128));
    const QColor face = pal.color(QPalette::Window);
    // Red is the lowest byte, the reverse of Qt's usual order: red 1, green 2 and blue 3 make
    // 0x030201.
    EXPECT_EQ(ColorToRGB(clBtnFace), (face.blue() << 16) | (face.green() << 8) | face.red());
    EXPECT_EQ(ColorToString(clLime), "clLime");
    // A colour without a name is written as a dollar sign and eight hexadecimal digits.
    EXPECT_EQ(ColorToString(TColor(0x123456)), "$00123456");
}

TEST(Colors, ContrastRatioFollowsRelativeLuminance) {
    // The ratio is (lighter + 0.05) / (darker + 0.05), so the order of the two colours does not
    // matter. Lime has luminance 0.7152, which against black gives 0.7652 / 0.05 = 15.30.
    struct { TColor a, b; double ratio; } cases[] = {
        {clBlack, clWhite, 21.0}, {clWhite, clBlack, 21.0}, {clLime, clLime, 1.0},
        {clLime, clBlack, 15.30}, {clNavy, clWhite, 16.00}, {clRed, clWhite, 4.00}, {clGray, clWhite, 3.95},
    };
    for (const auto& c : cases) EXPECT_NEAR(ContrastRatio(c.a, c.b), c.ratio, 0.01) << ColorToString(c.a) << " " << ColorToString(c.b);
}

TEST(ColorBox, OffersTheIdentifiersWithSwatchesAndSelectsByIndex) {
    TForm form(nullptr);
    auto* box = new TColorBox(&form);
    box->Parent = &form;
    EXPECT_EQ(box->ItemHeight, 16);
    const auto& idents = StandardColorIdents();
    ASSERT_EQ(box->Items->Count(), static_cast<int>(idents.size()));
    const int lime = box->Items->IndexOf("clLime");
    ASSERT_GE(lime, 0);
    // Filling the list chooses nothing; the colour is first selected through the index below.
    EXPECT_EQ(box->ItemIndex, -1);
    box->ItemIndex = lime;
    EXPECT_EQ(box->Selected, clLime);
    EXPECT_EQ(box->Items->IndexOf("no colour"), -1);
    // The icon is drawn at the size the combo box uses, and the pixel in its middle is read, away
    // from any frame at the edge.
    const QImage swatch =
        static_cast<QComboBox*>(box->Widget())->itemIcon(lime).pixmap(box->Combo()->iconSize()).toImage();
    ASSERT_FALSE(swatch.isNull());
    EXPECT_EQ(swatch.pixelColor(swatch.width() / 2, swatch.height() / 2), QColor(0, 255, 0));
    // The other direction: setting the colour must move the index to the entry of that name.
    box->Selected = clRed;
    EXPECT_EQ(box->Items->Get(box->ItemIndex), "clRed");
}

TEST(Fonts, WindowsFontNamesMapToLiberationAtTheirPixelHeights) {
    // A negative height gives the size of the characters themselves, so -11 becomes 11 pixels.
    const struct {
        const char* name;
        int height;
        TFontStyles style;
        const char* family;
        int pixels;
    } cases[] = {
        {"MS Sans Serif", -11, TFontStyles(), "Liberation Sans", 11},
        {"MS Sans Serif", -13, TFontStyles() << fsBold, "Liberation Sans", 13},
        {"MS Sans Serif", -19, TFontStyles(), "Liberation Sans", 19},
        {"Courier New", -11, TFontStyles(), "Liberation Mono", 11},
    };
    TForm form(nullptr);
    auto* label = new TLabel(&form);
    label->Parent = &form;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        label->Font->Name = c.name;
        label->Font->Height = c.height;
        label->Font->Style = c.style;
        const QFont f = label->Widget()->font();
        // QFontInfo tells which font is really used, while QFont would repeat the family asked
        // for; the Liberation fonts must therefore be installed for this test.
        EXPECT_EQ(QFontInfo(f).family(), QString::fromLatin1(c.family));
        EXPECT_EQ(f.pixelSize(), c.pixels);
        EXPECT_EQ(f.bold(), c.style.Contains(fsBold));
    }
    label->Font->Style = TFontStyles() << fsBold << fsUnderline;
    EXPECT_TRUE(label->Widget()->font().underline());
    // The font's colour has no place in a QFont, so it has to reach the widget through its
    // palette.
    label->Font->Color = clRed;
    EXPECT_EQ(label->Widget()->palette().color(QPalette::WindowText), QColor(255, 0, 0));
}

TEST(Fonts, SizeInPointsAndTheParentsFont) {
    TFont font;
    // At 96 dots per inch a point is 96/72 pixels: 8 points are 10.67, rounded to 11, and 10
    // points are 13.33, rounded to 13. Back again, 11 pixels are 8.25 points, rounded to 8.
    font.Size = 8;
    EXPECT_EQ(font.Height, -11);
    font.Size = 10;
    EXPECT_EQ(font.Height, -13);
    font.Height = -11;
    EXPECT_EQ(font.Size, 8);

    TForm form(nullptr);
    form.Font->Height = -11;
    auto* child = new TLabel(&form);
    child->Parent = &form;
    auto* own = new TLabel(&form);
    own->Parent = &form;
    // Changing a font of its own takes the label off the parent's font, so ParentFont turns false
    // without being set here.
    own->Font->Height = -19;
    form.Font->Height = -13;  // the form's font changes: the child follows, the other keeps its own
    EXPECT_TRUE(child->ParentFont);
    EXPECT_EQ(child->Font->Height, -13);
    EXPECT_EQ(child->Widget()->font().pixelSize(), 13);
    EXPECT_FALSE(own->ParentFont);
    EXPECT_EQ(own->Widget()->font().pixelSize(), 19);
}
