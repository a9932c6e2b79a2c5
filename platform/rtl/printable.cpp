/*
 * Copies text byte by byte and swaps control bytes for readable escapes, without regard to the
 * encoding.
 */
#include "platform/rtl/printable.h"

namespace rtl {

std::string escape_controls(std::string_view text, bool keep_line_breaks) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        // Without the cast, bytes from 0x80 up could be negative and be taken for control bytes.
        const auto c = static_cast<unsigned char>(ch);
        if (c >= 0x20 && c != 0x7F) {
            out.push_back(ch);
            continue;
        }
        switch (c) {
            case '\0': out += "\\0"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += keep_line_breaks ? "\n" : "\\n"; break;
            case '\r': out += "\\r"; break;
            default:
                out += "\\x";
                // Byte 0x1B gives the digits 1 and b.
                out.push_back(kHex[c >> 4]);
                out.push_back(kHex[c & 0x0F]);
        }
    }
    return out;
}

}  // namespace rtl
