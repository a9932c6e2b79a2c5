#pragma once
// The field and index definitions of a table, as the database classes keep them.
#include <cstdint>

#include "platform/rtl/ansi_string.h"

// The field type, an enumeration held in one byte. The members 0 to 35 are
// named; any other value of the byte may be met and has no name of its own.
enum TFieldType : std::uint8_t {
    ftUnknown = 0, ftString, ftSmallint, ftInteger, ftWord, ftBoolean, ftFloat, ftCurrency,
    ftBCD, ftDate, ftTime, ftDateTime, ftBytes, ftVarBytes, ftAutoInc, ftBlob, ftMemo,
    ftGraphic, ftFmtMemo, ftParadoxOle, ftDBaseOle, ftTypedBinary, ftCursor, ftFixedChar,
    ftWideString, ftLargeint, ftADT, ftArray, ftReference, ftDataSet, ftOraBlob, ftOraClob,
    ftVariant, ftInterface, ftIDispatch, ftGuid
};

// The members of an index's option set, by bit number.
enum TIndexOption : std::uint8_t {
    ixPrimary = 0, ixUnique, ixDescending, ixCaseInsensitive, ixExpression, ixNonMaintained
};

// A set of index options, held in one byte: bit n is member n.
class TIndexOptions {
public:
    constexpr TIndexOptions() = default;
    constexpr explicit TIndexOptions(std::uint8_t bits) : bits_(bits) {}
    constexpr TIndexOptions operator<<(TIndexOption o) const {
        return TIndexOptions(static_cast<std::uint8_t>(bits_ | (1u << o)));
    }
    constexpr bool Contains(TIndexOption o) const { return (bits_ >> o) & 1u; }
    constexpr std::uint8_t Bits() const { return bits_; }
    constexpr bool operator==(const TIndexOptions&) const = default;

private:
    std::uint8_t bits_ = 0;
};

struct TFieldDef {
    AnsiString Name;
    TFieldType DataType = ftUnknown;
    std::int32_t Size = 0;
    std::int32_t Precision = 0;
    bool Required = false;

    std::int32_t GetSize() const { return Size; }
    bool GetRequired() const { return Required; }
    bool operator==(const TFieldDef&) const = default;
};

struct TIndexDef {
    AnsiString Name;
    AnsiString Fields;  // the key fields' names joined by ';'
    TIndexOptions Options;

    const AnsiString& GetFields() const { return Fields; }
    bool operator==(const TIndexDef&) const = default;
};
