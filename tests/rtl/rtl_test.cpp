/*
 * Checks the basic runtime helpers: case mapping and comparison, escaping of control bytes, the
 * string list and code page conversion. Expected values are written out or computed by simple
 * rules in the tests themselves. No test here chooses a code page, so the calls that name none
 * rely on the process default being Windows-1252; under a locale that selects another page their
 * expectations would not hold.
 */
#include <gtest/gtest.h>

#include "platform/rtl/codepage.h"
#include "platform/rtl/exception.h"
#include "platform/rtl/printable.h"
#include "platform/rtl/strings.h"
#include "platform/rtl/sysutils.h"

namespace {

TEST(AnsiLowerCase, MapsTheWholeWindows1252Range) {
    for (int c = 0; c < 256; ++c) {
        int expected = c;
        // In Latin-1's letter range small letters lie 0x20 above the capitals, so 0xC0 becomes
        // 0xE0. 0xD7 is the multiplication sign and has no case. The letters in 0x80-0x9F follow
        // other distances: 0x8A becomes 0x9A, and 0x9F goes to 0xFF.
        if ((c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7)) expected = c + 0x20;
        if (c == 0x8A || c == 0x8C || c == 0x8E) expected = c + 0x10;
        if (c == 0x9F) expected = 0xFF;
        const AnsiString in(1, static_cast<char>(c));
        EXPECT_EQ(static_cast<unsigned char>(AnsiLowerCase(in)[0]), expected) << "byte " << c;
    }
    EXPECT_TRUE(AnsiSameText("CONFIG.db", "config.DB"));
    EXPECT_LT(AnsiCompareText("abc", "ABD"), 0);
    EXPECT_GT(AnsiCompareText("abcd", "ABC"), 0);
}

TEST(EscapeControls, ControlBytesBecomeReadableEscapesAndEverythingElseStays) {
    struct Case {
        std::string in;
        bool keep_line_breaks;
        std::string out;
    } cases[] = {
        {std::string("a\0b", 3), false, "a\\0b"},
        {"T\nX\r\t", false, "T\\nX\\r\\t"},
        {"line\nnext", true, "line\nnext"},
        {"\x1b[2J\x7f", false, "\\x1b[2J\\x7f"},
        {"Caf\xe9 \x80 \xc3\xa9 C:\\x", false, "Caf\xe9 \x80 \xc3\xa9 C:\\x"},
    };
    // Bytes from 0x80 up stay because they may be letters, and a backslash already in the text is
    // not doubled. keep_line_breaks spares the newline in "line\nnext".
    for (const Case& c : cases) EXPECT_EQ(rtl::escape_controls(c.in, c.keep_line_breaks), c.out) << c.in;
}

TEST(StringList, BasicOperationsAndText) {
    TStringList l;
    EXPECT_EQ(l.Add("one"), 0);
    l.Add("two");
    l.Add("one");
    EXPECT_EQ(l.Count(), 3);
    EXPECT_EQ(l.IndexOf("one"), 0);
    EXPECT_EQ(l.IndexOf("ONE"), 0);  // letter case is ignored, as the classic lists do
    EXPECT_EQ(l.IndexOf("three"), -1);
    EXPECT_EQ(l.Text(), "one\r\ntwo\r\none\r\n");
    EXPECT_THROW(l.Get(3), Exception);
    EXPECT_THROW(l.Get(-1), Exception);
    TStringList copy;
    copy.Add("gone");
    // Assign replaces the contents, so "gone" must not survive in front of the copied items.
    copy.Assign(l);
    EXPECT_EQ(copy.Items(), l.Items());
    l.Clear();
    EXPECT_EQ(l.Count(), 0);
}

TEST(CodePage, ConvertsAndRefusesWhatTheTargetCannotHold) {
    EXPECT_EQ(rtl::to_utf8("Z\xE4hler \x80"), "Z\xC3\xA4hler \xE2\x82\xAC");
    EXPECT_EQ(rtl::from_utf8("Z\xC3\xA4hler \xE2\x82\xAC"), "Z\xE4hler \x80");
    // Every byte of Windows-1252 has a character, and comes back as it was.
    std::string all;
    // Starts at 1, leaving NUL out of the round trip.
    for (int c = 1; c < 256; ++c) all += static_cast<char>(c);
    EXPECT_EQ(rtl::from_utf8(rtl::to_utf8(all)), all);
    // Code page 437: 0x84 is a-umlaut; 850 and 866 through iconv.
    EXPECT_EQ(rtl::convert("\x84", 437, 1252), "\xE4");
    EXPECT_EQ(rtl::to_utf8("\x80", 866), "\xD0\x90");
    try {
        rtl::from_utf8("\xE2\x98\x83");  // a snowman
        FAIL();
    } catch (const Exception& e) {
        EXPECT_NE(e.Message.find("\xE2\x98\x83"), std::string::npos) << e.Message;
    }
    EXPECT_THROW(rtl::convert("\x80", 866, 1252), Exception);  // Cyrillic A has no place in 1252
    EXPECT_THROW(rtl::from_utf8("\xC3"), Exception);           // truncated UTF-8
}

}  // namespace
