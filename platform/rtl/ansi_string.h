#pragma once
// AnsiString: a byte string in the process's ANSI code page (rtl::ansi_codepage).
//
// It is a std::string with the few members the forms and the generator use
// under their classic names. Bytes pass through unchanged; nothing here
// validates or converts text.
#include <string>
#include <string_view>

class AnsiString : public std::string {
public:
    using std::string::string;
    AnsiString() = default;
    AnsiString(const std::string& s) : std::string(s) {}
    AnsiString(std::string&& s) : std::string(std::move(s)) {}
    AnsiString(std::string_view s) : std::string(s) {}

    // Number of bytes.
    int Length() const { return static_cast<int>(size()); }
    bool IsEmpty() const { return empty(); }
    const std::string& str() const { return *this; }
};

// Concatenation is std::string's; its result converts back to AnsiString.

// Plain signed decimal: no leading zeros or spaces, a minus sign for negatives.
AnsiString IntToStr(long long value);
