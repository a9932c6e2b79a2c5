/*
 * Overrides a few style hints and the drawing of menu bar items, and passes every other request to
 * the base style. UseDesktopStyle installs the style on the running application.
 */
#include "platform/vcl/desktop_style.h"

#include <QApplication>
#include <QStyleOption>

namespace qtbridge {

DesktopStyle::DesktopStyle() : QProxyStyle() {}

int DesktopStyle::styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                            QStyleHintReturn* data) const {
    switch (hint) {
        case SH_ComboBox_Popup: return 0;
        case SH_MenuBar_AltKeyNavigation: return 1;
        case SH_DialogButtonBox_ButtonsHaveIcons: return 0;
        default: return QProxyStyle::styleHint(hint, option, widget, data);
    }
}

void DesktopStyle::drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                               const QWidget* widget) const {
    if (element == CE_MenuBarItem && (option->state & State_Selected) && (option->state & State_Enabled)) {
        if (const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option)) {
            // The caller's option is const, so the sunken state goes on a copy. An option of
            // another type fails the cast and is drawn unchanged below.
            QStyleOptionMenuItem current = *item;
            current.state |= State_Sunken;
            QProxyStyle::drawControl(element, &current, painter, widget);
            return;
        }
    }
    QProxyStyle::drawControl(element, option, painter, widget);
}

void UseDesktopStyle() {
    // Needs an existing QApplication, which takes ownership of the style.
    if (!qApp || dynamic_cast<DesktopStyle*>(QApplication::style())) return;
    QApplication::setStyle(new DesktopStyle);
}

}  // namespace qtbridge
