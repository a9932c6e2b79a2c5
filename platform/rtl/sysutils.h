#pragma once
// Text helpers with the ANSI code page's rules.
#include "platform/rtl/ansi_string.h"

// Lower case by the Windows-1252 mapping: A-Z, 0xC0-0xDE except 0xD7, and
// 0x8A, 0x8C, 0x8E, 0x9F. Every other byte is kept.
AnsiString AnsiLowerCase(const AnsiString& s);
// Upper case by the same mapping, the other way.
AnsiString AnsiUpperCase(const AnsiString& s);
// Equal when AnsiLowerCase of both are equal.
bool AnsiSameText(const AnsiString& a, const AnsiString& b);
// Orders as AnsiLowerCase of both would, byte by byte unsigned.
int AnsiCompareText(const AnsiString& a, const AnsiString& b);
