/*
 * Searching, copying and joining are written against the virtual Count, Get and Add, so a derived
 * holder gets them by supplying those; TStringList answers them from its vector.
 */
#include "platform/rtl/strings.h"

#include "platform/rtl/exception.h"
#include "platform/rtl/sysutils.h"

void TStrings::CheckIndex(int index, int count) {
    if (index < 0 || index >= count)
        throw Exception("List index out of bounds (" + IntToStr(index) + ")");
}

int TStrings::IndexOf(const AnsiString& s) const {
    const int n = Count();
    for (int i = 0; i < n; ++i)
        if (AnsiSameText(Get(i), s)) return i;
    return -1;
}

void TStrings::Assign(const TStrings& source) {
    // Without this test Clear would empty the list before its own entries could be copied.
    if (&source == this) return;
    Clear();
    const int n = source.Count();
    for (int i = 0; i < n; ++i) Add(source.Get(i));
}

AnsiString TStrings::Text() const {
    AnsiString out;
    const int n = Count();
    for (int i = 0; i < n; ++i) {
        out += Get(i);
        out += "\r\n";
    }
    return out;
}

AnsiString TStrings::Join(const AnsiString& sep) const {
    AnsiString out;
    const int n = Count();
    for (int i = 0; i < n; ++i) {
        // The separator goes before each entry but the first: "a" and "b" with "-" give "a-b", and
        // an empty list gives an empty string.
        if (i) out += sep;
        out += Get(i);
    }
    return out;
}

AnsiString TStringList::Get(int index) const {
    CheckIndex(index, Count());
    return items_[static_cast<size_t>(index)];
}

int TStringList::Add(const AnsiString& s) {
    items_.push_back(s);
    return Count() - 1;
}

AnsiString IntToStr(long long value) { return AnsiString(std::to_string(value)); }
