#pragma once
// Code pages: the process's ANSI code page, and conversion between code pages.
//
// Code pages are given by their Windows numbers (437, 850, 1251, 932 ...);
// 65001 is UTF-8. Wherever a function takes a code page, kAnsiCodePage stands
// for the process's ANSI code page (ansi_codepage()).
//
// Conversions go through Unicode: bytes of one code page are read as
// characters and written in the other. The strict functions throw Exception
// naming the character that the target cannot hold, or the bytes that are no
// character of the source, and never return a partial result. Each code
// page's conversion is set up once per process (a table for a single-byte
// code page, iconv for a double-byte one), so calling them often is cheap.
#include <string>
#include <string_view>

#include "platform/rtl/ansi_string.h"

namespace rtl {

// Stands for the process's ANSI code page in every parameter below.
constexpr int kAnsiCodePage = -1;

// ---- the process's ANSI code page --------------------------------------------

// The ANSI code page of the process, from the first of these that applies:
// set_ansi_codepage; the environment variable PDXSCRIBE_CODEPAGE when set and
// not empty; the language and territory of the locale's name (LC_ALL, else
// LC_CTYPE, else LANG; the locale need not be installed); else 1252. A
// PDXSCRIBE_CODEPAGE that is no ANSI code page counts as unset here, and
// check_ansi_codepage reports it. Never throws.
int ansi_codepage();
// Makes cp the process's ANSI code page from now on (over the environment).
// Throws Exception unless is_ansi_codepage(cp).
void set_ansi_codepage(int cp);
// Forgets set_ansi_codepage and reads the environment again on next use.
void reset_ansi_codepage();
// Throws Exception saying what is wrong with PDXSCRIBE_CODEPAGE and which
// values it takes, when it is set to something that is no ANSI code page
// (and set_ansi_codepage has not been called). The programs call it at start.
void check_ansi_codepage();

// True for the ANSI code pages of Windows: 874, 1250 to 1258 (single-byte),
// 932, 936, 949 and 950 (double-byte).
bool is_ansi_codepage(int cp);
// The value of a setting such as PDXSCRIBE_CODEPAGE: "1251", "cp1251" or
// "windows-1251" (letter case ignored). Throws Exception naming `what` and
// the values it takes unless the result is an ANSI code page.
int parse_ansi_codepage(std::string_view value, const std::string& what);
// The ANSI code page that Windows gives a system locale of this name's
// language and territory ("ru_RU.UTF-8" 1251, "zh_TW" 950, "sr_RS@latin"
// 1250, "de_DE" 1252); 0 for a name without a language ("", "C", "POSIX").
int ansi_codepage_of_locale(std::string_view locale_name);
// The OEM code page that goes with an ANSI one, as the default language
// drivers paired them: 1250 852, 1251 866, 1252 437, 1253 737, 1254 857,
// 1255 862, 1256 864, 1257 775; 874, 1258 and the double-byte code pages go
// with themselves.
int oem_codepage_of(int ansi_cp);
// True for 932, 936, 949 and 950; false for kAnsiCodePage's single-byte ones.
bool is_double_byte(int cp);
// True when byte c starts a two-byte character in double-byte code page cp.
bool is_lead_byte(int cp, unsigned char c);
// How messages name a code page: "Windows-1251", "code page 866".
std::string codepage_name(int cp);

// ---- conversions -----------------------------------------------------------

// The iconv name of a Windows code page number, or "" when it is not known.
std::string iconv_name(int codepage);
// True when this system can convert from and to this code page.
bool codepage_supported(int codepage);

// Bytes in code page `from` to the same text in code page `to`. Equal code
// pages give the bytes unchanged (still refusing bytes that are no character).
std::string convert(std::string_view bytes, int from, int to);
// Bytes of a code page to UTF-8, and back.
std::string to_utf8(std::string_view bytes, int codepage = kAnsiCodePage);
std::string from_utf8(std::string_view utf8, int codepage = kAnsiCodePage);

// For showing text whatever it holds; these never throw for text.
// Bytes of a code page as UTF-8; each byte that is no character becomes
// U+FFFD.
std::string to_utf8_replacing(std::string_view bytes, int codepage = kAnsiCodePage);
// UTF-8 in a code page; each character it cannot hold, and each byte that is
// not UTF-8, becomes '?' (as the platform showed such names). When problem is
// given, it receives the reason for the first replacement ("" when none):
// `the character "И" has no place in Windows-1252` or `it is not valid UTF-8`.
std::string from_utf8_replacing(std::string_view utf8, int codepage = kAnsiCodePage, std::string* problem = nullptr);

// A text of the process's ANSI code page as UTF-8 for a message: messages
// (Exception::Message) are UTF-8, and a name put into one is converted here,
// once. Never throws.
std::string shown(const AnsiString& text);
// UTF-8 as it is, with each byte that is not part of a well-formed sequence
// written as \xNN (for naming a file whose name is not UTF-8).
std::string escape_invalid_utf8(std::string_view bytes);

// ---- letter case -------------------------------------------------------------

// Each letter mapped by its case in code page cp (Unicode's simple case
// mapping, where the other case has a place in cp; else the byte is kept).
// In a double-byte code page only single-byte letters are mapped; the two
// bytes of a double-byte character are left as they are.
std::string lower_case(std::string_view s, int cp = kAnsiCodePage);
std::string upper_case(std::string_view s, int cp = kAnsiCodePage);

}  // namespace rtl
