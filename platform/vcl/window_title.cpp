/*
 * Sets titles through Qt and then blanks the native ones where the title is empty; the AnsiString
 * overload only converts.
 */
#include "platform/vcl/window_title.h"

#include <QGuiApplication>

#include "platform/vcl/qt_text.h"
#include "platform/vcl/window_manager.h"

namespace qtbridge {

void SetWindowTitle(QWidget* window, const AnsiString& title) { SetWindowTitle(window, ToQt(title)); }

void SetWindowTitle(QWidget* window, const QString& title) {
    window->setWindowTitle(title);
    // Without a native window there is nothing to clear yet; KeepTitleBlank does it later.
    if (title.isEmpty() && window->testAttribute(Qt::WA_WState_Created)) ClearNativeTitle(window);
}

void KeepTitleBlank(QWidget* window) {
    if (!window->windowTitle().isEmpty()) return;
    if (QGuiApplication::platformName() != QLatin1String("xcb")) return;
    window->winId();
    ClearNativeTitle(window);
}

}  // namespace qtbridge
