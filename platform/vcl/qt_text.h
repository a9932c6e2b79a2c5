#pragma once
// Text between the layer's Windows-1252 byte strings and Qt's Unicode.
#include <QString>

#include "platform/rtl/ansi_string.h"

namespace qtbridge {

// Every byte has a character, so this never fails.
QString ToQt(const AnsiString& text);
// Characters that Windows-1252 cannot hold become '?', as the platform's own
// conversion does; a Qt paragraph separator (U+2029) becomes a line feed.
AnsiString FromQt(const QString& text);

}  // namespace qtbridge
