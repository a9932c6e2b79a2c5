#include "platform/vcl/qt_text.h"

#include "platform/rtl/codepage.h"
#include "platform/rtl/exception.h"

namespace qtbridge {

QString ToQt(const AnsiString& text) {
    const std::string utf8 = rtl::to_utf8(text);
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

AnsiString FromQt(const QString& text) {
    QString t = text;
    t.replace(QChar(0x2029), QChar('\n'));
    const QByteArray utf8 = t.toUtf8();
    try {
        return AnsiString(rtl::from_utf8(std::string_view(utf8.constData(), static_cast<size_t>(utf8.size()))));
    } catch (const Exception&) {
    }
    // Slow path: one character at a time, '?' for each that has no byte.
    AnsiString out;
    for (qsizetype i = 0; i < t.size(); ++i) {
        qsizetype len = (t[i].isHighSurrogate() && i + 1 < t.size()) ? 2 : 1;
        const QByteArray one = t.mid(i, len).toUtf8();
        try {
            out += rtl::from_utf8(std::string_view(one.constData(), static_cast<size_t>(one.size())));
        } catch (const Exception&) {
            out += '?';
        }
        i += len - 1;
    }
    return out;
}

}  // namespace qtbridge
