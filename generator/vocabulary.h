#pragma once
// The two vocabularies of the listing: field-type names and index-option texts.
#include <cstdint>

#include "platform/bde/db_types.h"
#include "platform/rtl/ansi_string.h"

// The name of a field-type ordinal: "ftUnknown" ... "ftGuid" for 0 to 35, and
// "ftUnknown" for every other value of the byte.
const char* FieldTypeName(std::uint8_t ordinal);

// The ordinal whose name is `name` (0 to 35), or -1 when no type has that name.
int FieldTypeOrdinal(const AnsiString& name);

// The five options the listing names, in the order they are tested.
struct IndexOptionText {
    TIndexOption option;
    const char* name;  // "ixPrimary"
    const char* text;  // " << ixPrimary"
};
extern const IndexOptionText kListedIndexOptions[5];
