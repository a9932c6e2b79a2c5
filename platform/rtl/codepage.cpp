#include "platform/rtl/codepage.h"

#include <iconv.h>

#include <cerrno>
#include <cstdio>

#include "platform/rtl/exception.h"

namespace rtl {
namespace {

// Windows-1252 bytes 0x80-0x9F as Unicode code points. The five bytes that the
// code page leaves undefined map to the C1 control of the same number, as the
// platform's own conversion does, so that every byte has a character.
constexpr char32_t kHigh1252[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

void put_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

std::string hex_bytes(std::string_view s) {
    std::string out;
    char buf[8];
    for (unsigned char c : s) {
        std::snprintf(buf, sizeof buf, "%s0x%02X", out.empty() ? "" : " ", c);
        out += buf;
    }
    return out;
}

// Decodes one UTF-8 sequence at s[i]; advances i. Throws on malformed input.
char32_t next_utf8(std::string_view s, size_t& i) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    int len = b0 < 0x80 ? 1 : (b0 >> 5) == 6 ? 2 : (b0 >> 4) == 14 ? 3 : (b0 >> 3) == 30 ? 4 : 0;
    if (len == 0 || i + static_cast<size_t>(len) > s.size())
        throw Exception("invalid UTF-8 at byte " + IntToStr(static_cast<long long>(i)));
    char32_t cp = len == 1 ? b0 : len == 2 ? (b0 & 0x1F) : len == 3 ? (b0 & 0x0F) : (b0 & 0x07);
    for (int k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(s[i + static_cast<size_t>(k)]);
        if ((b & 0xC0) != 0x80)
            throw Exception("invalid UTF-8 at byte " + IntToStr(static_cast<long long>(i)));
        cp = (cp << 6) | (b & 0x3F);
    }
    i += static_cast<size_t>(len);
    return cp;
}

std::string utf8_char(char32_t cp) {
    std::string s;
    put_utf8(s, cp);
    return s;
}

std::string ansi_to_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (unsigned char c : bytes) {
        if (c >= 0x80 && c < 0xA0)
            put_utf8(out, kHigh1252[c - 0x80]);
        else
            put_utf8(out, c);
    }
    return out;
}

std::string utf8_to_ansi(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    size_t i = 0;
    while (i < utf8.size()) {
        const char32_t cp = next_utf8(utf8, i);
        if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) {
            out += static_cast<char>(cp);
            continue;
        }
        int found = -1;
        for (int k = 0; k < 32; ++k)
            if (kHigh1252[k] == cp) found = k;
        if (found < 0)
            throw Exception("the character \"" + utf8_char(cp) + "\" has no place in Windows-1252");
        out += static_cast<char>(0x80 + found);
    }
    return out;
}

std::string iconv_convert(std::string_view bytes, const std::string& from, const std::string& to,
                          int from_cp, int to_cp) {
    iconv_t cd = iconv_open(to.c_str(), from.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1))
        throw Exception("code page conversion from " + IntToStr(from_cp) + " to " + IntToStr(to_cp) +
                        " is not available");
    std::string out;
    out.resize(bytes.size() * 4 + 16);
    char* in = const_cast<char*>(bytes.data());
    size_t in_left = bytes.size();
    char* dst = out.data();
    size_t out_left = out.size();
    while (in_left > 0) {
        if (iconv(cd, &in, &in_left, &dst, &out_left) == static_cast<size_t>(-1)) {
            const int err = errno;
            if (err == E2BIG) {
                const size_t used = static_cast<size_t>(dst - out.data());
                out.resize(out.size() * 2);
                dst = out.data() + used;
                out_left = out.size() - used;
                continue;
            }
            iconv_close(cd);
            const size_t at = bytes.size() - in_left;
            throw Exception("the text " + (err == EILSEQ ? std::string("byte sequence ") : std::string("ending ")) +
                            hex_bytes(bytes.substr(at, std::min<size_t>(in_left, 4))) + " at byte " +
                            IntToStr(static_cast<long long>(at)) + " cannot be converted from code page " +
                            IntToStr(from_cp) + " to " + IntToStr(to_cp));
        }
    }
    iconv_close(cd);
    out.resize(static_cast<size_t>(dst - out.data()));
    return out;
}

}  // namespace

std::string iconv_name(int codepage) {
    switch (codepage) {
        case 1252: return "CP1252";
        case 65001: return "UTF-8";
        case 437: case 737: case 775: case 850: case 852: case 855: case 857: case 860:
        case 861: case 862: case 863: case 864: case 865: case 866: case 869: case 874:
        case 932: case 936: case 949: case 950: case 1250: case 1251: case 1253: case 1254:
        case 1255: case 1256: case 1257: case 1258:
            return "CP" + std::to_string(codepage);
        default: return "";
    }
}

bool codepage_supported(int codepage) {
    const std::string name = iconv_name(codepage);
    if (name.empty()) return false;
    iconv_t cd = iconv_open("UTF-8", name.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    iconv_close(cd);
    return true;
}

std::string to_utf8(std::string_view bytes, int codepage) {
    if (codepage == kAnsiCodePage) return ansi_to_utf8(bytes);
    return convert(bytes, codepage, 65001);
}

std::string from_utf8(std::string_view utf8, int codepage) {
    if (codepage == kAnsiCodePage) return utf8_to_ansi(utf8);
    return convert(utf8, 65001, codepage);
}

std::string convert(std::string_view bytes, int from, int to) {
    if (from == to) return std::string(bytes);
    bool ascii = true;
    for (unsigned char c : bytes) ascii = ascii && c < 0x80;
    if (ascii) return std::string(bytes);
    if (from == kAnsiCodePage) return from_utf8(ansi_to_utf8(bytes), to);
    if (to == kAnsiCodePage) return utf8_to_ansi(convert(bytes, from, 65001));
    const std::string f = iconv_name(from), t = iconv_name(to);
    if (f.empty()) throw Exception("code page " + IntToStr(from) + " is not known");
    if (t.empty()) throw Exception("code page " + IntToStr(to) + " is not known");
    return iconv_convert(bytes, f, t, from, to);
}

}  // namespace rtl
