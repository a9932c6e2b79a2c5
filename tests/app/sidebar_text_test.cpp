// The side bar's text colour against every colour the user can choose, in a
// light and a dark theme.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPalette>

#include "settings/sidebar_color.h"

namespace {

TEST(SideBarText, ReadableOnEveryChoosableColourInLightAndDarkThemes) {
    int argc = 1;
    char name[] = "t";
    char* argv[] = {name, nullptr};
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    for (const QColor text : {QColor(Qt::black), QColor(0xEE, 0xEE, 0xEE)}) {
        QPalette p;
        p.setColor(QPalette::WindowText, text);
        QApplication::setPalette(p);
        for (const AnsiString& ident : StandardColorIdents()) {
            TColor bar;
            ASSERT_TRUE(IdentToColor(ident, bar));
            const TColor chosen = readable_text_color(bar, clWindowText);
            SCOPED_TRACE(std::string(ident) + " with text " + text.name().toStdString());
            EXPECT_GE(ContrastRatio(chosen, bar), 4.5);
            // The theme's own colour stays wherever it is readable.
            if (ContrastRatio(clWindowText, bar) >= 4.5) EXPECT_EQ(chosen, clWindowText);
        }
    }
}

}  // namespace
