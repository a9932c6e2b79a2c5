#include "export/common/text.h"

#include "export/common/export_error.h"
#include "platform/rtl/codepage.h"
#include "platform/rtl/exception.h"

namespace exporter {

Utf8Text::Utf8Text(int codepage) : codepage_(codepage) {
    // A code page is taken as single-byte when every byte but NUL converts on its own.
    std::vector<Utf8> t(256);
    bool single = true;
    for (int b = 1; b < 256 && single; ++b) {
        try {
            const std::string u = rtl::to_utf8(std::string(1, static_cast<char>(b)), codepage);
            // An ASCII byte must stay itself: the fast path copies those.
            if (u.size() > sizeof t[0].bytes || (b < 0x80 && u != std::string(1, static_cast<char>(b)))) single = false;
            Utf8& e = t[static_cast<std::size_t>(b)];
            e.size = static_cast<unsigned char>(u.size());
            u.copy(e.bytes, u.size());
        } catch (const Exception&) {
            single = false;
        }
    }
    if (single) {
        single_byte_ = true;
        table_ = std::move(t);
    }
}

std::string Utf8Text::operator()(const std::string& bytes, const std::string& what) const {
    if (single_byte_) {
        std::string out;
        out.reserve(bytes.size());
        append(out, bytes, [] { return std::string(); });
        return out;
    }
    try {
        return rtl::to_utf8(bytes, codepage_);
    } catch (const Exception& e) {
        throw ExportError{what + ": " + e.Message};
    }
}

}  // namespace exporter
