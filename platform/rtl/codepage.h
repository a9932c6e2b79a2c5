#pragma once
// Conversion between code pages, through iconv.
//
// Code pages are given by their Windows numbers (437, 850, 1252, 936 ...).
// Every function throws Exception naming the character that cannot be held
// when the target code page lacks it, and never returns a partial result.
#include <string>
#include <string_view>

#include "platform/rtl/ansi_string.h"

namespace rtl {

constexpr int kAnsiCodePage = 1252;

// The iconv name of a Windows code page number, or "" when it is not known.
std::string iconv_name(int codepage);
// True when iconv can convert from and to this code page.
bool codepage_supported(int codepage);

// Bytes in code page `from` to the same text in code page `to`.
std::string convert(std::string_view bytes, int from, int to);
// Bytes of a code page to UTF-8, and back.
std::string to_utf8(std::string_view bytes, int codepage = kAnsiCodePage);
std::string from_utf8(std::string_view utf8, int codepage = kAnsiCodePage);

}  // namespace rtl
