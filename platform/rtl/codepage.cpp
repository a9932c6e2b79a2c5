/*
 * Converts text between code pages with UTF-8 as the middle form, maps letter case, and works out
 * the process's ANSI code page. The conversion functions pass pure ASCII straight through and
 * otherwise ask codec() for a Codec, built on first use under a lock. A Codec serves single-byte
 * pages from tables its constructor fills, double-byte pages through iconv, and UTF-8 by checking
 * sequences with next_utf8. The ANSI page is the one set by the program, else one read from the
 * environment and cached until a reset. Strict conversions throw Exception at the first bad
 * character; the replacing ones substitute and go on.
 */
#include "platform/rtl/codepage.h"

#include <iconv.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "platform/rtl/exception.h"
#include "platform/rtl/unicode_case.h"

namespace rtl {
namespace {

constexpr int kUtf8 = 65001;
// Lies above 0x10FFFF, the last Unicode code point, so it cannot be mistaken for a decoded
// character.
constexpr char32_t kNoChar = 0xFFFFFFFF;
constexpr char32_t kReplacement = 0xFFFD;

// ---- UTF-8 -----------------------------------------------------------------

void put_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        // U+20AC takes this branch: 0x20AC >> 12 is 2, giving 0xE2, and the two lower groups of
        // six bits give 0x82 and 0xAC.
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

std::string utf8_char(char32_t cp) {
    std::string s;
    put_utf8(s, cp);
    return s;
}

// Decodes one UTF-8 sequence at s[i] and advances i past it; kNoChar (i
// unchanged) when the bytes there are no well-formed sequence.
char32_t next_utf8(std::string_view s, size_t& i) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    // The high bits of the first byte give the length: 110 starts two bytes, 1110 three, 11110
    // four. A continuation byte such as 0x82 matches none of them and gets 0.
    const int len = b0 < 0x80 ? 1 : (b0 >> 5) == 6 ? 2 : (b0 >> 4) == 14 ? 3 : (b0 >> 3) == 30 ? 4 : 0;
    // Checking the length against the end here is what lets the loop below index s freely.
    if (len == 0 || i + static_cast<size_t>(len) > s.size()) return kNoChar;
    char32_t cp = len == 1 ? b0 : len == 2 ? (b0 & 0x1F) : len == 3 ? (b0 & 0x0F) : (b0 & 0x07);
    for (int k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(s[i + static_cast<size_t>(k)]);
        if ((b & 0xC0) != 0x80) return kNoChar;
        cp = (cp << 6) | (b & 0x3F);
    }
    // The smallest code point that needs each length, indexed by length. It refuses overlong
    // forms: 0xC0 0x80 decodes to 0, which is below 0x80. The test below also refuses surrogates
    // and values past 0x10FFFF.
    static constexpr char32_t kLeast[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kLeast[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return kNoChar;
    // Only a fully checked sequence moves i, so callers can still report or skip the byte at the
    // old position.
    i += static_cast<size_t>(len);
    return cp;
}

[[noreturn]] void bad_utf8(size_t at) {
    throw Exception("invalid UTF-8 at byte " + IntToStr(static_cast<long long>(at)));
}

bool all_ascii(std::string_view s) {
    for (unsigned char c : s)
        if (c >= 0x80) return false;
    return true;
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

// ---- one code page's conversion ------------------------------------------------

// Everything needed to convert from and to one code page, made once.
class Codec {
public:
    explicit Codec(int cp);
    ~Codec();
    Codec(const Codec&) = delete;
    Codec& operator=(const Codec&) = delete;

    // Appends the UTF-8 of bytes to out. Strict: throws for bytes that are no
    // character; else each such byte becomes U+FFFD.
    void decode(std::string_view bytes, std::string& out, bool strict);
    // Appends utf8 in this code page to out. Strict: throws for a character
    // without a place and for bytes that are not UTF-8; else each becomes '?'
    // and *problem (when given and empty) gets the reason.
    void encode(std::string_view utf8, std::string& out, bool strict, std::string* problem);

    std::string case_mapped(std::string_view s, bool lower) const;

    const int cp;
    const bool single;  // a table per byte, else iconv

private:
    std::string iconv_run(iconv_t cd, std::string_view in, bool strict, bool decoding, std::string* problem);

    // Indexed by byte; kNoChar marks a byte that is no character of the page. The tables are
    // written only in the constructor, so single-byte lookups need no lock.
    std::array<char32_t, 256> to_u_{};
    std::unordered_map<char32_t, unsigned char> from_u_;
    std::array<unsigned char, 256> lower_{}, upper_{};
    // The value -1 is what iconv_open returns on failure and here also means not opened.
    // Single-byte pages leave dec_ that way, and apart from 1255 and 1258 also enc_.
    iconv_t dec_ = reinterpret_cast<iconv_t>(-1), enc_ = reinterpret_cast<iconv_t>(-1);
    std::mutex m_;  // iconv descriptors carry state
};

// Leaves the object in one of three forms: nothing to set up for UTF-8, two open descriptors for a
// double-byte page, or filled tables for a single-byte one. The other methods pick their path by
// cp and single.
Codec::Codec(int codepage) : cp(codepage), single(codepage != kUtf8 && !is_double_byte(codepage)) {
    const std::string name = iconv_name(cp);
    if (name.empty()) throw Exception("code page " + IntToStr(cp) + " is not known");
    if (cp == kUtf8) return;
    if (!single) {
        dec_ = iconv_open("UTF-8", name.c_str());
        enc_ = iconv_open(name.c_str(), "UTF-8");
        if (dec_ == reinterpret_cast<iconv_t>(-1) || enc_ == reinterpret_cast<iconv_t>(-1))
            throw Exception("code page " + IntToStr(cp) + " is not available on this system");
        return;
    }
    // 1255 and 1258 write some letters as a base letter and a combining mark;
    // iconv knows those decompositions.
    if (cp == 1255 || cp == 1258) enc_ = iconv_open(name.c_str(), "UTF-8");
    // Read every byte once, on its own.
    iconv_t cd = iconv_open("UTF-32LE", name.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1))
        throw Exception("code page " + IntToStr(cp) + " is not available on this system");
    for (int b = 0; b < 256; ++b) {
        char in = static_cast<char>(b);
        unsigned char u[16] = {};
        char* src = &in;
        size_t src_left = 1;
        char* dst = reinterpret_cast<char*>(u);
        size_t dst_left = sizeof u;
        // Resets the converter so that nothing left from the previous byte, which may have failed,
        // affects this one.
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        // The second call flushes a character that the converter may hold back while it waits for
        // a combining mark; without it such a letter would look undefined.
        const bool ok = iconv(cd, &src, &src_left, &dst, &dst_left) != static_cast<size_t>(-1) &&
                        iconv(cd, nullptr, nullptr, &dst, &dst_left) != static_cast<size_t>(-1);
        char32_t c = kNoChar;
        // Exactly four bytes means exactly one UTF-32 code point. It is put together low byte
        // first, so the result does not depend on the machine's byte order.
        if (ok && sizeof u - dst_left == 4)
            c = static_cast<char32_t>(u[0] | (u[1] << 8) | (u[2] << 16) | (static_cast<char32_t>(u[3]) << 24));
        // Bytes 0x80-0x9F that the code page leaves undefined stand for the C1
        // control of the same number, as the platform's own conversion does,
        // so that such a byte still has a character.
        if (c == kNoChar && b >= 0x80 && b < 0xA0) c = static_cast<char32_t>(b);
        to_u_[static_cast<size_t>(b)] = c;
        // emplace keeps the first entry, so if two bytes give the same character, encoding uses
        // the lower byte.
        if (c != kNoChar) from_u_.emplace(c, static_cast<unsigned char>(b));
    }
    iconv_close(cd);
    // A second pass, because the other case of a letter may sit at a higher byte and from_u_ must
    // be complete. In 1251 byte 0xC0 is U+0410, its lower case U+0430 is byte 0xE0, so
    // lower_[0xC0] is 0xE0. A letter whose other case has no byte maps to itself.
    for (int b = 0; b < 256; ++b) {
        const char32_t c = to_u_[static_cast<size_t>(b)];
        auto mapped = [&](char32_t m) {
            if (c == kNoChar || m == c) return static_cast<unsigned char>(b);
            const auto it = from_u_.find(m);
            return it == from_u_.end() ? static_cast<unsigned char>(b) : it->second;
        };
        lower_[static_cast<size_t>(b)] = mapped(c == kNoChar ? c : simple_lower(c));
        upper_[static_cast<size_t>(b)] = mapped(c == kNoChar ? c : simple_upper(c));
    }
}

Codec::~Codec() {
    if (dec_ != reinterpret_cast<iconv_t>(-1)) iconv_close(dec_);
    if (enc_ != reinterpret_cast<iconv_t>(-1)) iconv_close(enc_);
}

void Codec::decode(std::string_view bytes, std::string& out, bool strict) {
    if (cp == kUtf8) {
        size_t i = 0;
        while (i < bytes.size()) {
            const size_t at = i;
            const char32_t c = next_utf8(bytes, i);
            if (c != kNoChar) {
                // A valid sequence is copied as it stands, since input and output are both UTF-8.
                out.append(bytes.substr(at, i - at));
                continue;
            }
            if (strict) bad_utf8(at);
            put_utf8(out, kReplacement);
            // Skips just one byte after a bad one, so that a valid character right behind it
            // survives: 0xE2 0x82 0x41 gives two U+FFFD and then "A".
            ++i;
        }
        return;
    }
    if (!single) {
        out += iconv_run(dec_, bytes, strict, true, nullptr);
        return;
    }
    for (size_t i = 0; i < bytes.size(); ++i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        const char32_t c = to_u_[b];
        if (c != kNoChar) {
            put_utf8(out, c);
            continue;
        }
        if (strict)
            throw Exception("the byte " + hex_bytes(bytes.substr(i, 1)) + " at byte " + IntToStr(static_cast<long long>(i)) +
                            " is no character of " + codepage_name(cp));
        put_utf8(out, kReplacement);
    }
}

void Codec::encode(std::string_view utf8, std::string& out, bool strict, std::string* problem) {
    auto note = [&](const std::string& why) {
        // Keeps the first reason only; later ones do not overwrite it.
        if (problem && problem->empty()) *problem = why;
    };
    if (cp == kUtf8 || single) {
        size_t i = 0;
        while (i < utf8.size()) {
            const size_t at = i;
            const char32_t c = next_utf8(utf8, i);
            if (c == kNoChar) {
                if (strict) bad_utf8(at);
                note("it is not valid UTF-8");
                out += '?';
                ++i;
                continue;
            }
            if (cp == kUtf8) {
                out.append(utf8.substr(at, i - at));
                continue;
            }
            const auto it = from_u_.find(c);
            if (it != from_u_.end()) {
                out += static_cast<char>(it->second);
                continue;
            }
            // Reached for a character with no byte of its own. In 1258, for instance, U+1EA5 can
            // be written as 0xE2 0xEC, a letter and its combining mark.
            if (enc_ != reinterpret_cast<iconv_t>(-1)) {
                std::string parts;
                try {
                    // Strict even when the caller is not, so that a failure shows up as empty
                    // parts instead of a '?'. The exception is dropped because the code below
                    // builds the message and decides whether to throw.
                    parts = iconv_run(enc_, utf8.substr(at, i - at), true, false, nullptr);
                } catch (const Exception&) {
                }
                if (!parts.empty()) {
                    out += parts;
                    continue;
                }
            }
            const std::string why = "the character \"" + utf8_char(c) + "\" has no place in " + codepage_name(cp);
            if (strict) throw Exception(why);
            note(why);
            out += '?';
        }
        return;
    }
    out += iconv_run(enc_, utf8, strict, false, problem);
}

// Runs a whole text through iconv, stopping at each place iconv refuses to throw or to substitute
// and resume. decoding tells whether the input is in the code page or in UTF-8, which decides the
// message, the replacement and how far to skip.
std::string Codec::iconv_run(iconv_t cd, std::string_view input, bool strict, bool decoding, std::string* problem) {
    const std::lock_guard<std::mutex> lock(m_);
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    // The extra 16 bytes keep the size above zero for empty input, so that doubling in grow always
    // gains room.
    std::string out(input.size() * 3 + 16, '\0');
    char* in = const_cast<char*>(input.data());
    size_t in_left = input.size();
    char* dst = out.data();
    size_t out_left = out.size();
    auto grow = [&] {
        // resize may move the buffer, so the write position is saved as an offset and dst is
        // rebuilt from it.
        const size_t used = static_cast<size_t>(dst - out.data());
        out.resize(out.size() * 2);
        dst = out.data() + used;
        out_left = out.size() - used;
    };
    auto put = [&](std::string_view s) {
        while (out_left < s.size()) grow();
        for (char c : s) *dst++ = c;
        out_left -= s.size();
    };
    while (in_left > 0) {
        // Success means that all input was consumed. On failure iconv has moved in and dst past
        // what it did convert, so each retry continues from there.
        if (iconv(cd, &in, &in_left, &dst, &out_left) != static_cast<size_t>(-1)) break;
        // errno is saved at once, before another call can change it.
        const int err = errno;
        if (err == E2BIG) {
            grow();
            continue;
        }
        // iconv stops at the start of the sequence it refuses, so the consumed length is its
        // offset. A character cut off at the end of the input arrives here too.
        const size_t at = input.size() - in_left;
        // When decoding, one byte is skipped although the message shows up to two. In 932, 0x81
        // followed by a space loses only the 0x81, and the space is read again as itself.
        size_t skip = 1;
        std::string why;
        if (decoding) {
            why = "the text byte sequence " + hex_bytes(input.substr(at, std::min<size_t>(in_left, 2))) + " at byte " +
                  IntToStr(static_cast<long long>(at)) + " is no character of " + codepage_name(cp);
        } else {
            size_t next = at;
            // Decoding the character again tells malformed UTF-8 from a character the page lacks.
            // A lacking character is skipped whole, so the three bytes of U+20AC give one '?' and
            // not three.
            const char32_t c = next_utf8(input, next);
            if (c == kNoChar) {
                if (strict) bad_utf8(at);
                why = "it is not valid UTF-8";
            } else {
                why = "the character \"" + utf8_char(c) + "\" has no place in " + codepage_name(cp);
                skip = next - at;
            }
        }
        if (strict) throw Exception(why);
        if (problem && problem->empty()) *problem = why;
        if (decoding) put(utf8_char(kReplacement));
        else put("?");
        in += skip;
        in_left -= skip;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    while (iconv(cd, nullptr, nullptr, &dst, &out_left) == static_cast<size_t>(-1) && errno == E2BIG) grow();
    // Cuts the unused tail, after the flush above has written whatever the converter still held.
    out.resize(static_cast<size_t>(dst - out.data()));
    return out;
}

std::string Codec::case_mapped(std::string_view s, bool lower) const {
    std::string out(s);
    if (single) {
        const auto& table = lower ? lower_ : upper_;
        for (auto& ch : out) ch = static_cast<char>(table[static_cast<unsigned char>(ch)]);
        return out;
    }
    for (size_t i = 0; i < out.size(); ++i) {
        const auto c = static_cast<unsigned char>(out[i]);
        // A trail byte can have the value of an ASCII letter: in 932 the pair 0x83 0x41 would turn
        // into 0x83 0x61, another character. UTF-8 needs no such skip, as the bytes of its longer
        // sequences are all 0x80 or more.
        if (cp != kUtf8 && is_lead_byte(cp, c)) {
            ++i;  // the trail byte belongs to the character
            continue;
        }
        if (lower && c >= 'A' && c <= 'Z') out[i] = static_cast<char>(c + 0x20);
        if (!lower && c >= 'a' && c <= 'z') out[i] = static_cast<char>(c - 0x20);
    }
    return out;
}

// The codec of a code page, made on first use and kept for the process.
// Codecs are never destroyed, so a thread may keep the ones it used last: a table's own code
// page and the ANSI one alternate, and threads that read many tables at once would otherwise
// queue for the lock at every name and value.
Codec& codec(int cp) {
    // Resolved first, so both caches are keyed by real numbers and stay right when the ANSI code
    // page is changed.
    if (cp == kAnsiCodePage) cp = ansi_codepage();
    thread_local std::array<Codec*, 4> recent{};
    for (Codec* c : recent)
        if (c && c->cp == cp) return *c;
    static std::mutex m;
    static auto* made = new std::map<int, std::unique_ptr<Codec>>;
    const std::lock_guard<std::mutex> lock(m);
    auto it = made->find(cp);
    // The constructor runs with the lock held, so it must not call codec() itself. If it throws,
    // nothing is stored and the next call tries again.
    if (it == made->end()) it = made->emplace(cp, std::make_unique<Codec>(cp)).first;
    // Shifts the list by one and drops the oldest entry; the Codec itself stays in the map.
    std::move_backward(recent.begin(), recent.end() - 1, recent.end());
    recent[0] = it->second.get();
    return *recent[0];
}

int resolved(int cp) { return cp == kAnsiCodePage ? ansi_codepage() : cp; }

// ---- the process's ANSI code page ----------------------------------------------

std::atomic<int> chosen_cp{0};      // set_ansi_codepage, 0 when not called
std::atomic<int> environment_cp{0};  // read once: 0 not yet
std::mutex environment_m;
std::string environment_problem;   // what is wrong with PDXSCRIBE_CODEPAGE

// Reads the environment once. The cached value is checked again under the lock, because another
// thread may have finished reading while this one waited.
int read_environment() {
    const std::lock_guard<std::mutex> lock(environment_m);
    if (const int cp = environment_cp.load()) return cp;
    int cp = 0;
    environment_problem.clear();
    const char* setting = std::getenv("PDXSCRIBE_CODEPAGE");
    if (setting && *setting) {
        try {
            cp = parse_ansi_codepage(setting, "PDXSCRIBE_CODEPAGE");
        } catch (const Exception& e) {
            // Kept for check_ansi_codepage instead of thrown, and cp stays 0 so that the locale
            // decides.
            environment_problem = e.Message;
        }
    }
    if (cp == 0) {
        for (const char* var : {"LC_ALL", "LC_CTYPE", "LANG"}) {
            const char* v = std::getenv(var);
            if (v && *v) {
                cp = ansi_codepage_of_locale(v);
                // The first variable that is not empty decides, even when it names no language:
                // LC_ALL=C with LANG=ru_RU gives 0 here and so 1252 below.
                break;
            }
        }
    }
    if (cp == 0) cp = 1252;
    environment_cp.store(cp);
    return cp;
}

std::string lowered_ascii(std::string_view s) {
    std::string out(s);
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 0x20);
    return out;
}

}  // namespace

int ansi_codepage() {
    // 0 is no code page number, so it can stand for "not set" in both variables. After the first
    // use this function takes no lock.
    if (const int cp = chosen_cp.load()) return cp;
    if (const int cp = environment_cp.load()) return cp;
    return read_environment();
}

void set_ansi_codepage(int cp) {
    if (!is_ansi_codepage(cp))
        throw Exception("code page " + IntToStr(cp) + " is no ANSI code page; use 874, 1250 to 1258, 932, 936, 949 or 950");
    chosen_cp.store(cp);
}

void reset_ansi_codepage() {
    chosen_cp.store(0);
    const std::lock_guard<std::mutex> lock(environment_m);
    environment_cp.store(0);
    environment_problem.clear();
}

void check_ansi_codepage() {
    if (chosen_cp.load()) return;
    read_environment();
    // Taken only now because read_environment locks the same mutex, which is not recursive.
    const std::lock_guard<std::mutex> lock(environment_m);
    if (!environment_problem.empty()) throw Exception(environment_problem);
}

bool is_ansi_codepage(int cp) {
    return cp == 874 || (cp >= 1250 && cp <= 1258) || cp == 932 || cp == 936 || cp == 949 || cp == 950;
}

int parse_ansi_codepage(std::string_view value, const std::string& what) {
    const std::string v = lowered_ascii(value);
    std::string digits = v;
    for (const char* prefix : {"windows-", "cp"})
        if (v.rfind(prefix, 0) == 0) digits = v.substr(std::string_view(prefix).size());
    int cp = 0;
    // At most five digits keeps cp at 99999 or less, so the sum below cannot overflow.
    bool number = !digits.empty() && digits.size() <= 5;
    for (size_t k = 0; number && k < digits.size(); ++k) {
        if (digits[k] < '0' || digits[k] > '9') number = false;
        else cp = cp * 10 + (digits[k] - '0');
    }
    if (!number || !is_ansi_codepage(cp))
        throw Exception(what + "=" + std::string(value) +
                        ": not an ANSI code page; use one of 874, 1250 to 1258, 932, 936, 949, 950");
    return cp;
}

// Splits the name at its separators: "zh_TW.UTF-8" gives language "zh" and territory "tw", hence
// 950. The codeset is never looked at.
int ansi_codepage_of_locale(std::string_view name) {
    // language[_territory][.codeset][@modifier]
    const size_t lang_end = name.find_first_of("_.@");
    const std::string lang = lowered_ascii(name.substr(0, lang_end));
    std::string territory, modifier;
    if (lang_end != std::string_view::npos && name[lang_end] == '_') {
        const size_t end = name.find_first_of(".@", lang_end + 1);
        territory = lowered_ascii(name.substr(lang_end + 1, end == std::string_view::npos ? end : end - lang_end - 1));
    }
    if (const size_t at = name.find('@'); at != std::string_view::npos) modifier = lowered_ascii(name.substr(at + 1));
    if (lang.empty() || lang == "c" || lang == "posix") return 0;

    if (lang == "zh") return territory == "tw" || territory == "hk" || territory == "mo" ? 950 : 936;
    if (lang == "sr") return modifier == "latin" ? 1250 : 1251;
    if (lang == "uz") return modifier == "cyrillic" ? 1251 : 1254;
    struct Language {
        const char* name;
        int cp;
    };
    static constexpr Language kLanguages[] = {
        {"cs", 1250}, {"pl", 1250},  {"hu", 1250}, {"sk", 1250}, {"sl", 1250}, {"hr", 1250}, {"ro", 1250},
        {"sq", 1250}, {"bs", 1250},  {"ru", 1251}, {"uk", 1251}, {"be", 1251}, {"bg", 1251}, {"mk", 1251},
        {"kk", 1251}, {"ky", 1251},  {"tt", 1251}, {"ba", 1251}, {"mn", 1251}, {"tg", 1251}, {"sah", 1251},
        {"el", 1253}, {"tr", 1254},  {"az", 1254}, {"he", 1255}, {"iw", 1255}, {"ar", 1256}, {"fa", 1256},
        {"ur", 1256}, {"ug", 1256},  {"et", 1257}, {"lv", 1257}, {"lt", 1257}, {"vi", 1258}, {"th", 874},
        {"ja", 932},  {"ko", 949},
    };
    for (const auto& l : kLanguages)
        if (lang == l.name) return l.cp;
    // A language not listed above, such as "de", gets the Western European page.
    return 1252;
}

int oem_codepage_of(int ansi_cp) {
    switch (ansi_cp) {
        case 1250: return 852;
        case 1251: return 866;
        case 1253: return 737;
        case 1254: return 857;
        case 1255: return 862;
        case 1256: return 864;
        case 1257: return 775;
        case 874: case 1258: case 932: case 936: case 949: case 950: return ansi_cp;
        default: return 437;
    }
}

bool is_double_byte(int cp) {
    cp = resolved(cp);
    return cp == 932 || cp == 936 || cp == 949 || cp == 950;
}

bool is_lead_byte(int cp, unsigned char c) {
    cp = resolved(cp);
    // The gap from 0xA0 to 0xDF is left out because 932 keeps its one-byte katakana there.
    if (cp == 932) return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC);
    if (cp == 936 || cp == 949 || cp == 950) return c >= 0x81 && c <= 0xFE;
    return false;
}

std::string codepage_name(int cp) {
    cp = resolved(cp);
    if (cp == 874 || (cp >= 1250 && cp <= 1258)) return "Windows-" + std::to_string(cp);
    if (cp == kUtf8) return "UTF-8";
    return "code page " + std::to_string(cp);
}

std::string iconv_name(int codepage) {
    codepage = resolved(codepage);
    switch (codepage) {
        case kUtf8: return "UTF-8";
        case 437: case 737: case 775: case 850: case 852: case 855: case 857: case 860:
        case 861: case 862: case 863: case 864: case 865: case 866: case 869: case 874:
        case 932: case 936: case 949: case 950: case 1250: case 1251: case 1252: case 1253:
        case 1254: case 1255: case 1256: case 1257: case 1258:
            return "CP" + std::to_string(codepage);
        default: return "";
    }
}

bool codepage_supported(int codepage) {
    if (iconv_name(codepage).empty()) return false;
    try {
        // Builds the Codec as the test and leaves it cached, so a later conversion finds it ready.
        codec(codepage);
        return true;
    } catch (const Exception&) {
        return false;
    }
}

std::string to_utf8(std::string_view bytes, int codepage) {
    // ASCII bytes are taken to mean the same in each code page, so this path needs no Codec and
    // does not look at the code page number.
    if (all_ascii(bytes)) return std::string(bytes);
    std::string out;
    out.reserve(bytes.size() * 2);
    codec(codepage).decode(bytes, out, true);
    return out;
}

std::string from_utf8(std::string_view utf8, int codepage) {
    if (all_ascii(utf8)) return std::string(utf8);
    std::string out;
    out.reserve(utf8.size());
    codec(codepage).encode(utf8, out, true, nullptr);
    return out;
}

std::string convert(std::string_view bytes, int from, int to) {
    from = resolved(from);
    to = resolved(to);
    if (all_ascii(bytes)) return std::string(bytes);
    Codec& f = codec(from);
    if (from == to) {
        // Unchanged, once they are known to be characters of the code page.
        std::string ignored;
        f.decode(bytes, ignored, true);
        return std::string(bytes);
    }
    // Both codecs are obtained before any text is converted. Byte 0xC0 of 1251 becomes U+0410 in
    // utf8 and then byte 0x80 in 866.
    Codec& t = codec(to);
    std::string utf8;
    f.decode(bytes, utf8, true);
    std::string out;
    t.encode(utf8, out, true, nullptr);
    return out;
}

std::string to_utf8_replacing(std::string_view bytes, int codepage) {
    if (all_ascii(bytes)) return std::string(bytes);
    std::string out;
    codec(codepage).decode(bytes, out, false);
    return out;
}

std::string from_utf8_replacing(std::string_view utf8, int codepage, std::string* problem) {
    // Cleared before the ASCII shortcut, so the caller never sees an old reason, and encode, which
    // fills only an empty string, can record a new one.
    if (problem) problem->clear();
    if (all_ascii(utf8)) return std::string(utf8);
    std::string out;
    codec(codepage).encode(utf8, out, false, problem);
    return out;
}

std::string shown(const AnsiString& text) { return to_utf8_replacing(text); }

std::string escape_invalid_utf8(std::string_view bytes) {
    std::string out;
    size_t i = 0;
    while (i < bytes.size()) {
        const size_t at = i;
        if (next_utf8(bytes, i) != kNoChar) {
            out.append(bytes.substr(at, i - at));
            continue;
        }
        char buf[8];
        std::snprintf(buf, sizeof buf, "\\x%02X", static_cast<unsigned char>(bytes[i]));
        out += buf;
        // One byte at a time, so the bytes of a broken sequence are escaped singly and reading
        // resumes at the next byte.
        ++i;
    }
    return out;
}

std::string lower_case(std::string_view s, int cp) { return codec(cp).case_mapped(s, true); }
std::string upper_case(std::string_view s, int cp) { return codec(cp).case_mapped(s, false); }

}  // namespace rtl
