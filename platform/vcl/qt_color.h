#pragma once
// TColor to QColor.
#include <QColor>
#include <QPalette>

#include "platform/vcl/color.h"

namespace qtbridge {

// A fixed colour as it is; a system colour from the application's palette
// (clBtnFace: Window, clWindow: Base, clWindowText: WindowText, clHighlight:
// Highlight, and so on); clNone as transparent, clDefault as Base.
QColor ToQColor(TColor color);

}  // namespace qtbridge
