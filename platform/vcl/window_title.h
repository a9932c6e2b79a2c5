#pragma once
// Window titles, including a really blank one.
//
// Qt puts the application's name in the title bar of a window whose title is
// empty. On X11 the title properties of such a window are cleared once the
// window exists, so that the bar stays blank; elsewhere the empty title is
// only passed to Qt.
#include <QWidget>

#include "platform/rtl/ansi_string.h"

namespace qtbridge {

void SetWindowTitle(QWidget* window, const AnsiString& title);
void SetWindowTitle(QWidget* window, const QString& title);
// For a window whose title is empty: creates its native window when needed
// and clears the title that the window system would show. Call it before the
// window is shown and after any change of its window flags.
void KeepTitleBlank(QWidget* window);

}  // namespace qtbridge
