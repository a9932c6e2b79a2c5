#pragma once
// Text helpers with the rules of the process's ANSI code page (rtl::ansi_codepage).
#include "platform/rtl/ansi_string.h"

// Lower case by the ANSI code page: each letter that has a small letter in the
// code page becomes it (A-Z, and for 1252 0xC0-0xDE but 0xD7, 0x8A, 0x8C,
// 0x8E, 0x9F; for 1251 the Cyrillic capitals ...). In a double-byte code page
// only single-byte letters change; double-byte characters are kept whole.
AnsiString AnsiLowerCase(const AnsiString& s);
// Upper case by the same rules, the other way.
AnsiString AnsiUpperCase(const AnsiString& s);
// Equal when AnsiLowerCase of both are equal.
bool AnsiSameText(const AnsiString& a, const AnsiString& b);
// Orders as AnsiLowerCase of both would, byte by byte unsigned.
int AnsiCompareText(const AnsiString& a, const AnsiString& b);
