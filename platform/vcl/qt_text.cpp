#include "platform/vcl/qt_text.h"

#include "platform/rtl/codepage.h"

namespace qtbridge {

QString ToQt(const AnsiString& text) {
    const std::string utf8 = rtl::to_utf8_replacing(text);
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

AnsiString FromQt(const QString& text) {
    QString t = text;
    t.replace(QChar(0x2029), QChar('\n'));
    const QByteArray utf8 = t.toUtf8();
    return AnsiString(rtl::from_utf8_replacing(std::string_view(utf8.constData(), static_cast<size_t>(utf8.size()))));
}

}  // namespace qtbridge
