#pragma once
// Text between the layer's byte strings, in the process's ANSI code page, and
// Qt's Unicode. Each text is converted here once, on its way to or from the
// screen.
#include <QString>

#include "platform/rtl/ansi_string.h"

namespace qtbridge {

// Never fails: a byte that is no character of the code page shows as U+FFFD.
QString ToQt(const AnsiString& text);
// Characters that the ANSI code page cannot hold become '?', as the
// platform's own conversion does; a Qt paragraph separator (U+2029) becomes a
// line feed.
AnsiString FromQt(const QString& text);

}  // namespace qtbridge
