#pragma once
// TStrings: an ordered list of byte strings; TStringList keeps them in memory.
//
// Other holders (a list box, a memo's lines) derive from TStrings and answer
// the same operations. Indexes are 0-based; an index outside 0..Count()-1
// throws Exception ("List index out of bounds (N)").
#include <vector>

#include "platform/rtl/ansi_string.h"

class TStrings {
public:
    virtual ~TStrings() = default;

    virtual int Count() const = 0;
    virtual AnsiString Get(int index) const = 0;
    // Appends one string at the end and returns its index.
    virtual int Add(const AnsiString& s) = 0;
    virtual void Clear() = 0;

    AnsiString operator[](int index) const { return Get(index); }
    // Index of the first entry equal to s ignoring letter case (Windows-1252),
    // -1 when there is none.
    virtual int IndexOf(const AnsiString& s) const;
    // Replaces all entries with those of source, in order.
    virtual void Assign(const TStrings& source);
    // The entries joined with CR LF; a trailing CR LF follows the last one.
    AnsiString Text() const;
    // The entries joined with sep, nothing after the last.
    AnsiString Join(const AnsiString& sep) const;

protected:
    static void CheckIndex(int index, int count);
};

class TStringList : public TStrings {
public:
    TStringList() = default;
    int Count() const override { return static_cast<int>(items_.size()); }
    AnsiString Get(int index) const override;
    int Add(const AnsiString& s) override;
    void Clear() override { items_.clear(); }
    const std::vector<AnsiString>& Items() const { return items_; }

private:
    std::vector<AnsiString> items_;
};
