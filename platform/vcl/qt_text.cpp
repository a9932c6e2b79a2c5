/*
 * Converts text in both directions by way of UTF-8, with a shortcut for pure ASCII.
 */
#include "platform/vcl/qt_text.h"

#include <algorithm>
#include <string_view>

#include "platform/rtl/codepage.h"

namespace qtbridge {

QString ToQt(const AnsiString& text) {
    // ASCII is itself in every ANSI code page.
    const std::string_view bytes(text.data(), text.size());
    // One byte of 0x80 or above sends the whole text through the code page conversion; an empty
    // text takes the shortcut.
    if (std::all_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
        return QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size()));
    const std::string utf8 = rtl::to_utf8_replacing(text);
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

AnsiString FromQt(const QString& text) {
    QString t = text;
    // Must precede the conversion, while the separator is still a single QChar.
    t.replace(QChar(0x2029), QChar('\n'));
    const QByteArray utf8 = t.toUtf8();
    return AnsiString(rtl::from_utf8_replacing(std::string_view(utf8.constData(), static_cast<size_t>(utf8.size()))));
}

}  // namespace qtbridge
