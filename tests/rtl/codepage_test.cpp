// The ANSI code page: where it comes from, how its letters change case, and
// conversion in every code page.
#include <gtest/gtest.h>
#include <iconv.h>
#include <locale.h>
#include <wctype.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "common/ansi_codepage.h"
#include "platform/rtl/codepage.h"
#include "platform/rtl/exception.h"
#include "platform/rtl/sysutils.h"

namespace {

// The single-byte pages can be tested byte by byte against iconv and the C library; the
// double-byte ones need pairs, since a byte there may be half a character.
const int kSingleByte[] = {874, 1250, 1251, 1252, 1253, 1254, 1255, 1256, 1257, 1258};
const int kDoubleByte[] = {932, 936, 949, 950};

// One character through iconv, flushed: `ok` false when iconv refuses it.
std::string through_iconv(const std::string& in, const char* from, const char* to, bool& ok) {
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        ok = false;
        return {};
    }
    char buf[64];
    char* src = const_cast<char*>(in.data());
    size_t src_left = in.size();
    char* dst = buf;
    size_t dst_left = sizeof buf;
    // The second call, with no input, flushes the converter. Some converters hold a letter back in
    // case a combining mark follows, as 1258 allows, and without the flush that letter would be
    // missing from buf. When ok is false the returned text may be partial, so callers test ok
    // first.
    ok = iconv(cd, &src, &src_left, &dst, &dst_left) != static_cast<size_t>(-1) &&
         iconv(cd, nullptr, nullptr, &dst, &dst_left) != static_cast<size_t>(-1);
    iconv_close(cd);
    return std::string(buf, static_cast<size_t>(dst - buf));
}

// The byte that b of code page cp becomes by the C library's Unicode case
// mapping: b itself when it has no character or the other case has no place.
unsigned char oracle(int cp, unsigned char b, bool lower, locale_t utf8) {
    // Goes byte to wide character, changes the case there, and comes back. In 1252, 0xC0 becomes
    // U+00C0, then U+00E0, then 0xE0. The micro sign 0xB5 has the Greek capital U+039C, which 1252
    // lacks, so it stays 0xB5.
    const std::string name = "CP" + std::to_string(cp);
    bool ok = false;
    const std::string wide = through_iconv(std::string(1, static_cast<char>(b)), name.c_str(), "WCHAR_T", ok);
    if (!ok || wide.size() != sizeof(wchar_t)) return b;
    wchar_t c;
    // The bytes are copied rather than read through a cast pointer, which would break the aliasing
    // rules and might be misaligned.
    std::memcpy(&c, wide.data(), sizeof c);
    const wchar_t m = lower ? static_cast<wchar_t>(towlower_l(static_cast<wint_t>(c), utf8))
                            : static_cast<wchar_t>(towupper_l(static_cast<wint_t>(c), utf8));
    if (m == c) return b;
    const std::string back = through_iconv(std::string(reinterpret_cast<const char*>(&m), sizeof m), "WCHAR_T",
                                           name.c_str(), ok);
    return ok && back.size() == 1 ? static_cast<unsigned char>(back[0]) : b;
}

TEST(CodePageCase, EverySingleByteCodePageMapsAll256BytesAsUnicodeDoes) {
    locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    if (!utf8) GTEST_SKIP() << "no C.UTF-8 locale to compare with";
    for (int cp : kSingleByte) {
        ScopedAnsiCodePage ansi(cp);
        int changed = 0;
        for (int b = 0; b < 256; ++b) {
            const std::string one(1, static_cast<char>(b));
            const auto lower = static_cast<unsigned char>(AnsiLowerCase(one)[0]);
            const auto upper = static_cast<unsigned char>(AnsiUpperCase(one)[0]);
            EXPECT_EQ(lower, oracle(cp, static_cast<unsigned char>(b), true, utf8)) << "code page " << cp << " byte " << b;
            EXPECT_EQ(upper, oracle(cp, static_cast<unsigned char>(b), false, utf8)) << "code page " << cp << " byte " << b;
            changed += lower != b;
        }
        // Where iconv does not know a page's name, the oracle hands each byte back, and a mapping
        // that changes nothing would agree with it. The floor of 26, the ASCII capitals, catches
        // that.
        EXPECT_GE(changed, 26) << "code page " << cp;
    }
    freelocale(utf8);
}

// The trail bytes 0x41 and 0x61 are the codes of 'A' and 'a'. Case mapping that walked byte by
// byte would change 0x83 0x41 into 0x83 0x61, which is another character, so the mapping has to
// step over a whole pair at a time.
TEST(CodePageCase, DoubleByteCharactersKeepTrailBytesThatLookLikeLetters) {
    // A double-byte character of each code page whose second byte is 'A' or 'a'.
    const struct {
        int cp;
        std::string upper_trail, lower_trail;
    } cases[] = {
        {932, "\x83\x41", "\x83\x61"},  // katakana
        {936, "\x81\x41", "\x81\x61"},
        {949, "\x81\x41", "\x81\x61"},
        {950, "\xA4\x41", "\xA4\x61"},
    };
    for (const auto& c : cases) {
        ScopedAnsiCodePage ansi(c.cp);
        // Each pair is one character, not two.
        EXPECT_EQ(rtl::to_utf8(c.upper_trail).size(), 3u) << c.cp;
        EXPECT_EQ(rtl::to_utf8(c.lower_trail).size(), 3u) << c.cp;
        const AnsiString mixed = "Ab" + c.upper_trail + "Cd" + c.lower_trail + "E";
        EXPECT_EQ(AnsiLowerCase(mixed), "ab" + c.upper_trail + "cd" + c.lower_trail + "e") << c.cp;
        EXPECT_EQ(AnsiUpperCase(mixed), "AB" + c.upper_trail + "CD" + c.lower_trail + "E") << c.cp;
        EXPECT_TRUE(AnsiSameText("x" + c.upper_trail, "X" + c.upper_trail)) << c.cp;
        // The two pairs differ by just 0x20 in the trail byte, as a capital and a small letter do,
        // yet they are different characters and must not compare as the same text.
        EXPECT_FALSE(AnsiSameText(c.upper_trail, c.lower_trail)) << c.cp;
        // A lead byte at the very end has no trail byte to skip.
        EXPECT_EQ(AnsiLowerCase("Q" + c.upper_trail.substr(0, 1)), "q" + c.upper_trail.substr(0, 1)) << c.cp;
    }
}

TEST(CodePageCase, CyrillicTableNamesBecomeSmallLetters) {
    ScopedAnsiCodePage ansi(1251);
    // The literals here are UTF-8, two bytes to a Cyrillic letter, while the Ansi functions work
    // on bytes of the active code page. So the text goes into 1251 first and back to UTF-8 for the
    // comparison.
    const AnsiString name = rtl::from_utf8("create_Клиенты_table");
    EXPECT_EQ(rtl::to_utf8(AnsiLowerCase(name)), "create_клиенты_table");
    EXPECT_TRUE(AnsiSameText(rtl::from_utf8("ДАННЫЕ.db"), rtl::from_utf8("данные.DB")));
}

TEST(AnsiCodePage, LocaleNamesMapAsWindowsMapsSystemLocales) {
    const struct {
        const char* locale;
        int cp;
    } cases[] = {
        {"ru_RU.UTF-8", 1251}, {"uk_UA.KOI8-U", 1251}, {"pl_PL", 1250},      {"cs_CZ.UTF-8", 1250},
        {"el_GR.UTF-8", 1253}, {"tr_TR", 1254},        {"he_IL.UTF-8", 1255}, {"ar_EG.UTF-8", 1256},
        {"lt_LT", 1257},       {"vi_VN", 1258},        {"th_TH.UTF-8", 874},  {"ja_JP.eucJP", 932},
        {"zh_CN.UTF-8", 936},  {"zh_SG", 936},         {"zh_TW.UTF-8", 950},  {"zh_HK.UTF-8", 950},
        {"ko_KR.UTF-8", 949},  {"de_DE.UTF-8", 1252},  {"en_US", 1252},       {"sr_RS", 1251},
        {"sr_RS@latin", 1250}, {"uz_UZ", 1254},        {"uz_UZ@cyrillic", 1251}, {"RU", 1251},
        {"C", 0},              {"C.UTF-8", 0},         {"POSIX", 0},          {"", 0},
    };
    // The charset after the dot does not decide: uk_UA.KOI8-U still gives 1251. A modifier can, as
    // sr_RS is 1251 but sr_RS@latin is 1250. A result of 0 means the name points to no code page,
    // and the choice is left to the caller.
    for (const auto& c : cases) EXPECT_EQ(rtl::ansi_codepage_of_locale(c.locale), c.cp) << c.locale;
}

// Sets or clears one environment variable for a scope.
class Env {
public:
    Env(const char* name, const char* value) : name_(name) {
        // The old value is copied before the change because setenv and unsetenv may invalidate the
        // pointer from getenv. had_ tells a variable that was set but empty from one that was not
        // set, so the destructor can restore either state.
        if (const char* old = std::getenv(name)) old_ = old, had_ = true;
        if (value) ::setenv(name, value, 1);
        else ::unsetenv(name);
        // The code page in use must be worked out again after the environment changes, both here
        // and in the destructor; otherwise a later check could see a choice made under other
        // variables.
        rtl::reset_ansi_codepage();
    }
    ~Env() {
        if (had_) ::setenv(name_, old_.c_str(), 1);
        else ::unsetenv(name_);
        rtl::reset_ansi_codepage();
    }

private:
    const char* name_;
    std::string old_;
    bool had_ = false;
};

TEST(AnsiCodePage, TheSettingWinsOverTheLocaleAndIsChecked) {
    // These three last for the whole test, and the blocks below nest further settings inside them.
    // LC_ALL is cleared because by POSIX rules it outranks the other two, so a value from the
    // caller's shell could decide the result.
    Env lc_all("LC_ALL", nullptr), lc_ctype("LC_CTYPE", "ja_JP.UTF-8"), lang("LANG", "ru_RU.UTF-8");
    {
        Env setting("PDXSCRIBE_CODEPAGE", nullptr);
        EXPECT_EQ(rtl::ansi_codepage(), 932);  // LC_CTYPE before LANG
        EXPECT_NO_THROW(rtl::check_ansi_codepage());
    }
    {
        Env setting("PDXSCRIBE_CODEPAGE", "cp1253");
        EXPECT_EQ(rtl::ansi_codepage(), 1253);
        // An explicit call beats the environment variable. It lasts until the reset in the
        // destructor of `setting`, which is why the next block does not start from 1250.
        rtl::set_ansi_codepage(1250);  // as pdx's option does
        EXPECT_EQ(rtl::ansi_codepage(), 1250);
    }
    {
        Env setting("PDXSCRIBE_CODEPAGE", "866");  // an OEM code page is no ANSI one
        // A bad setting does not make this call fail: it is passed over and LC_CTYPE decides,
        // giving 932. The complaint comes just from check_ansi_codepage, so a program has to call
        // that to report the mistake.
        EXPECT_EQ(rtl::ansi_codepage(), 932);
        try {
            rtl::check_ansi_codepage();
            FAIL() << "866 accepted";
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message, "PDXSCRIBE_CODEPAGE=866: not an ANSI code page; use one of 874, 1250 to 1258, 932, 936, 949, 950");
        }
    }
    {
        // The inner LC_CTYPE hides the Japanese one until the block ends. With the C locale giving
        // 0 and LANG unset nothing names a code page, and the fallback is 1252.
        Env setting("PDXSCRIBE_CODEPAGE", nullptr), type("LC_CTYPE", "C.UTF-8"), lang2("LANG", nullptr);
        EXPECT_EQ(rtl::ansi_codepage(), 1252);
    }
    // These cover trailing text, a prefix without digits, a sign, a number too large for a 32-bit
    // int, and UTF-8 both by name and by its Windows number 65001, which parses well but is not on
    // the list.
    for (const char* bad : {"1252x", "windows-", "-1251", "99999999999", "utf-8", "65001"})
        EXPECT_THROW(rtl::parse_ansi_codepage(bad, "PDXSCRIBE_CODEPAGE"), Exception) << bad;
    EXPECT_EQ(rtl::parse_ansi_codepage("Windows-1257", "x"), 1257);
    EXPECT_THROW(rtl::set_ansi_codepage(437), Exception);
}

TEST(CodePageConversion, EveryCharacterOfEachSingleByteCodePageComesBack) {
    for (int cp : kSingleByte) {
        ScopedAnsiCodePage ansi(cp);
        // Byte 0 is left out, so the round trip says nothing about NUL.
        for (int b = 1; b < 256; ++b) {
            const std::string one(1, static_cast<char>(b));
            std::string utf8;
            try {
                utf8 = rtl::to_utf8(one);
            } catch (const Exception&) {
                EXPECT_GE(b, 0xA0) << cp << " byte " << b;  // 0x80-0x9F always have a character
                // A byte without a character has nothing to convert back, so the round trip is
                // skipped. The replacing form must give U+FFFD where the strict form throws.
                EXPECT_EQ(rtl::to_utf8_replacing(one), "\xEF\xBF\xBD");
                continue;
            }
            EXPECT_EQ(rtl::from_utf8(utf8), one) << cp << " byte " << b;
        }
    }
}

TEST(CodePageConversion, TextMovesBetweenCodePagesOrSaysWhichCharacterHasNoPlace) {
    const std::string ii = "\xD0\x98";  // И
    // In 866 the Cyrillic capitals start at 0x80 and in 1251 at 0xC0. This letter is the ninth
    // counted, so 0x80 + 8 becomes 0xC0 + 8, which is 0xC8.
    EXPECT_EQ(rtl::convert("\x88", 866, 1251), "\xC8");
    EXPECT_EQ(rtl::to_utf8("\x88", 866), ii);
    try {
        rtl::convert("\x88", 866, 1252);
        FAIL();
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message, "the character \"" + ii + "\" has no place in Windows-1252");
    }
    try {
        rtl::from_utf8(ii, 874);
        FAIL();
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message, "the character \"" + ii + "\" has no place in Windows-874");
    }
    // Double-byte: Japanese in 932, through Unicode to and from the table's code page.
    const std::string nihon = "\xE6\x97\xA5\xE6\x9C\xAC";  // 日本
    EXPECT_EQ(rtl::from_utf8(nihon, 932), "\x93\xFA\x96\x7B");
    EXPECT_EQ(rtl::to_utf8("\x93\xFA\x96\x7B", 932), nihon);
    try {
        // 0xD0 opens a two-byte sequence, but 0xE2 cannot continue it. Positions count from zero,
        // so the fault after "a" is at byte 1. It is reported ahead of the snowman, which has no
        // place in 932 either.
        rtl::from_utf8("a" + ii.substr(0, 1) + "\xE2\x98\x83", 932);  // broken UTF-8
        FAIL();
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message, "invalid UTF-8 at byte 1");
    }
    try {
        rtl::from_utf8("\xE2\x98\x83", 936);  // a snowman
        FAIL();
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message, "the character \"\xE2\x98\x83\" has no place in code page 936");
    }
    EXPECT_THROW(rtl::to_utf8("\x93", 932), Exception);  // a lead byte alone
    // Vietnamese: a letter that 1258 writes as a letter and a combining mark.
    EXPECT_EQ(rtl::from_utf8("Vi\xE1\xBB\x87t", 1258), "Vi\xEA\xF2t");
    // The way back does not join the letter and its mark: the three bytes E1 BB 87 return as C3 AA
    // and CC A3. The text is equivalent in Unicode but not equal byte for byte, so 1258 cannot be
    // held to an exact round trip from UTF-8.
    EXPECT_EQ(rtl::to_utf8("Vi\xEA\xF2t", 1258), "Vi\xC3\xAA\xCC\xA3t");
    EXPECT_EQ(rtl::to_utf8_replacing("a\x93", 932), "a\xEF\xBF\xBD");
}

TEST(CodePageConversion, ReplacingGivesAQuestionMarkForEachCharacterAndSaysWhy) {
    // One question mark stands for each character, not each byte: the seven Cyrillic letters take
    // 14 bytes in UTF-8 and give seven marks. Conversion goes on after a bad byte, and `problem`
    // tells of the first trouble met, as the last case shows with two.
    const struct {
        std::string utf8;
        int cp;
        std::string bytes, problem;
    } cases[] = {
        {"Таблица.DB", 1252, "???????.DB", "the character \"Т\" has no place in Windows-1252"},
        {"Таблица.DB", 1251, "\xD2\xE0\xE1\xEB\xE8\xF6\xE0.DB", ""},
        {"M\xFCller.db", 1252, "M?ller.db", "it is not valid UTF-8"},
        {"日本.db", 1252, "??.db", "the character \"日\" has no place in Windows-1252"},
        {"日本.db", 932, "\x93\xFA\x96\x7B.db", ""},
        {"Ж日.db", 932, "\x84\x47\x93\xFA.db", ""},
        {"a\xFF日\xE2\x98\x83.db", 932, "a?\x93\xFA?.db", "it is not valid UTF-8"},
    };
    for (const auto& c : cases) {
        // Starting from a non-empty value proves that a conversion without trouble clears the text
        // instead of leaving it as it was.
        std::string problem = "stale";
        EXPECT_EQ(rtl::from_utf8_replacing(c.utf8, c.cp, &problem), c.bytes) << c.utf8 << " in " << c.cp;
        EXPECT_EQ(problem, c.problem) << c.utf8 << " in " << c.cp;
    }
}

}  // namespace
