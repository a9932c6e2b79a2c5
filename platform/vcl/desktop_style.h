#pragma once
// The application's widget style: Qt's own style with the few behaviours that
// users of this program expect of their desktop.
//
// - Drop-down lists open below their control (above it only where the screen
//   has no room), show at most the combo box's maxVisibleItems rows and
//   scroll the rest, instead of opening over the control with every item.
// - A menu bar command is highlighted whenever it is the current one, also
//   when it has no submenu and was reached with the keyboard (Alt, F10,
//   arrows), not only while a submenu is open.
// - Alt alone moves the keyboard into the menu bar.
// - Buttons of message boxes carry their text only, no icons.
#include <QProxyStyle>

namespace qtbridge {

class DesktopStyle : public QProxyStyle {
public:
    DesktopStyle();
    int styleHint(StyleHint hint, const QStyleOption* option = nullptr, const QWidget* widget = nullptr,
                  QStyleHintReturn* data = nullptr) const override;
    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget = nullptr) const override;
};

// Makes DesktopStyle the application's style, once.
void UseDesktopStyle();

}  // namespace qtbridge
