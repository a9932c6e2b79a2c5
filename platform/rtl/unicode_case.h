#pragma once
// Unicode's simple (one character to one character) case mapping, for the
// letters that the Windows code pages hold: Latin (Basic, Latin-1, Extended-A
// and the few Extended-B letters of 1252 and 1258), Greek and Cyrillic. Every
// other character is its own lower and upper case; so are letters without a
// one-character partner (U+00DF, U+0149, U+0390, U+03B0).
namespace rtl {

char32_t simple_lower(char32_t c);
char32_t simple_upper(char32_t c);

}  // namespace rtl
