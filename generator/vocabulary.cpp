/*
 * Translates field types between ordinal and name through one table, and holds the option texts
 * that the listing appends to an index line.
 */
#include "generator/vocabulary.h"

namespace {

// The position is the ordinal, so a name inserted or moved here shifts the meaning of those after
// it.
constexpr const char* kFieldTypeNames[36] = {
    "ftUnknown",    "ftString",      "ftSmallint", "ftInteger",  "ftWord",       "ftBoolean",
    "ftFloat",      "ftCurrency",    "ftBCD",      "ftDate",     "ftTime",       "ftDateTime",
    "ftBytes",      "ftVarBytes",    "ftAutoInc",  "ftBlob",     "ftMemo",       "ftGraphic",
    "ftFmtMemo",    "ftParadoxOle",  "ftDBaseOle", "ftTypedBinary", "ftCursor",  "ftFixedChar",
    "ftWideString", "ftLargeint",    "ftADT",      "ftArray",    "ftReference",  "ftDataSet",
    "ftOraBlob",    "ftOraClob",     "ftVariant",  "ftInterface", "ftIDispatch", "ftGuid"};

}  // namespace

// Each text brings its own " << ", so any number of them can be appended in turn.
const IndexOptionText kListedIndexOptions[5] = {
    {ixPrimary, "ixPrimary", " << ixPrimary"},
    {ixUnique, "ixUnique", " << ixUnique"},
    {ixDescending, "ixDescending", " << ixDescending"},
    {ixCaseInsensitive, "ixCaseInsensitive", " << ixCaseInsensitive"},
    {ixExpression, "ixExpression", " << ixExpression"},
};

// 8 gives "ftBCD"; 36 gives "ftUnknown", which FieldTypeOrdinal turns into 0, not 36.
const char* FieldTypeName(std::uint8_t ordinal) {
    return ordinal < 36 ? kFieldTypeNames[ordinal] : kFieldTypeNames[0];
}

int FieldTypeOrdinal(const AnsiString& name) {
    for (int i = 0; i < 36; ++i)
        if (name == kFieldTypeNames[i]) return i;
    return -1;
}
