// The write side of TTable: posting an edited record and creating tables.
#include <algorithm>

#include "paradox/create_table.h"
#include "paradox/error.h"
#include "paradox/header.h"
#include "paradox/table_files.h"
#include "paradox/update_record.h"
#include "platform/bde/post_lock.h"
#include "platform/bde/table.h"
#include "platform/rtl/codepage.h"
#include "platform/rtl/exception.h"
#include "platform/rtl/sysutils.h"

namespace {

// Gives a field type's name for refusal messages. The array is indexed by the enum's value, so its
// order must follow TFieldType; a value past the end gets the general wording.
const char* type_name(TFieldType t) {
    static const char* const kNames[] = {
        "ftUnknown", "ftString", "ftSmallint", "ftInteger", "ftWord", "ftBoolean", "ftFloat", "ftCurrency",
        "ftBCD", "ftDate", "ftTime", "ftDateTime", "ftBytes", "ftVarBytes", "ftAutoInc", "ftBlob", "ftMemo",
        "ftGraphic", "ftFmtMemo", "ftParadoxOle", "ftDBaseOle", "ftTypedBinary", "ftCursor", "ftFixedChar",
        "ftWideString", "ftLargeint", "ftADT", "ftArray", "ftReference", "ftDataSet", "ftOraBlob", "ftOraClob",
        "ftVariant", "ftInterface", "ftIDispatch", "ftGuid"};
    return t < std::size(kNames) ? kNames[t] : "an unnamed type";
}

// Splits a list of field names at semicolons, keeping empty parts and spaces. "A;B" gives "A" and
// "B"; "A;" gives "A" and an empty name, which CreateTable then looks up like any other name.
std::vector<AnsiString> split_fields(const AnsiString& fields) {
    std::vector<AnsiString> out;
    size_t start = 0;
    while (start <= fields.size()) {
        // When no semicolon is left, find returns npos, the largest size_t, and min turns it into
        // the end of the text.
        const size_t end = std::min(fields.find(';', start), fields.size());
        out.push_back(fields.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

// The Paradox field for a field definition; `where` begins every refusal.
paradox::NewField new_field(const TFieldDef& d, int codepage, const std::string& where) {
    // Name, required flag, type and size byte are filled in separately; any refusal throws, so a
    // half-filled field is never returned.
    paradox::NewField f;
    try {
        f.name = rtl::convert(d.Name, rtl::kAnsiCodePage, codepage);
    } catch (const Exception& e) {
        throw Exception(where + ": the name cannot be held in the table's code page " + IntToStr(codepage) + ": " +
                        e.Message);
    }
    f.required = d.Required;
    // Checks the range before narrowing to one byte. The largest results are 255 for strings and
    // 240 + 10 = 250 for blob types, so the sum always fits.
    auto sized = [&](int low, int high, int plus) {
        if (d.Size < low || d.Size > high)
            throw Exception(where + ": Size " + IntToStr(d.Size) + " is outside " + IntToStr(low) + ".." + IntToStr(high) +
                            " for " + type_name(d.DataType));
        return static_cast<std::uint8_t>(d.Size + plus);
    };
    // For types of one fixed width; the definition's Size is ignored, not checked.
    auto fixed = [&](std::uint8_t type, std::uint8_t size) {
        f.type = type;
        f.size_byte = size;
    };
    switch (d.DataType) {
        case ftString: f.type = paradox::kAlpha; f.size_byte = sized(1, 255, 0); break;
        case ftSmallint: fixed(paradox::kShort, 2); break;
        case ftInteger: fixed(paradox::kLong, 4); break;
        case ftBoolean: fixed(paradox::kLogical, 1); break;
        case ftFloat: fixed(paradox::kNumber, 8); break;
        case ftCurrency: fixed(paradox::kMoney, 8); break;
        case ftBCD: f.type = paradox::kBcd; f.size_byte = sized(0, 32, 0); break;
        case ftDate: fixed(paradox::kDate, 4); break;
        case ftTime: fixed(paradox::kTime, 4); break;
        case ftDateTime: fixed(paradox::kTimestamp, 8); break;
        case ftBytes: f.type = paradox::kBytes; f.size_byte = sized(1, 255, 0); break;
        case ftAutoInc: fixed(paradox::kAutoIncrement, 4); break;
        case ftBlob:
        // Both definitions become the same Paradox type. A Size of 0 is stored as 10, and 240 as
        // 250.
        case ftTypedBinary: f.type = paradox::kBinary; f.size_byte = sized(0, 240, 10); break;
        // Unlike the other blob types, a plain memo must have a Size of at least 1.
        case ftMemo: f.type = paradox::kMemo; f.size_byte = sized(1, 240, 10); break;
        case ftFmtMemo: f.type = paradox::kFormattedMemo; f.size_byte = sized(0, 240, 10); break;
        case ftParadoxOle: f.type = paradox::kOle; f.size_byte = sized(0, 240, 10); break;
        case ftGraphic: f.type = paradox::kGraphic; f.size_byte = sized(0, 240, 10); break;
        case ftWord:
            throw Exception(where + ": ftWord (an unsigned 16-bit number) has no Paradox field type; use ftSmallint or ftInteger");
        // The number is added to the message because type_name has no name for values beyond its
        // array.
        default:
            throw Exception(where + ": " + type_name(d.DataType) + " (" + IntToStr(static_cast<int>(d.DataType)) +
                            ") has no Paradox field type");
    }
    return f;
}

}  // namespace

// Converts the texts that were set, writes them in one call and only then leaves edit mode. A
// failure at any step throws with the edit, its texts and the record lock still in place, so the
// caller can correct a value and post again, or cancel.
void TTable::Post() {
    if (!opened_) throw Exception("Cannot perform this operation on a closed dataset (" + rtl::shown(TableName) + ")");
    if (!editing_) throw Exception(rtl::shown(TableName) + ": Dataset not in edit or insert mode");
    const std::string file = opened_->files.db.string();
    std::vector<paradox::FieldUpdate> updates;
    for (size_t i = 0; i < pending_.size(); ++i) {
        // Fields that were not set are left out of the update, so their stored bytes are not
        // rewritten from a displayed text.
        if (!pending_[i]) continue;
        paradox::FieldUpdate u;
        u.field = static_cast<int>(i);
        try {
            // Every value is converted before the first write: one that the code page cannot hold
            // stops the post with the file untouched.
            u.bytes = rtl::convert(*pending_[i], rtl::kAnsiCodePage, codepage_);
        } catch (const Exception& e) {
            throw Exception(file + ": the value of " + rtl::shown(field_names_[i]) + " cannot be held in the table's code page " +
                            IntToStr(codepage_) + ": " + e.Message);
        }
        updates.push_back(std::move(u));
    }
    try {
        paradox::update_first_record(*opened_, updates);
    } catch (const paradox::Error& e) {
        throw Exception(e.what());
    }
    // Reached only after a successful write. The cached record is dropped so that the next value
    // comes from the file, and the lock is released only once the new bytes are stored.
    editing_ = false;
    pending_.clear();
    record_.reset();
    record_lock_.reset();
    NotifyListeners();
}

// Translates FieldDefs and IndexDefs into a paradox::NewTable and checks them on the way. The
// files are created by the last call, so a definition refused here leaves nothing on disk. The
// table stays closed afterwards; opening it is a separate step.
void TTable::CreateTable() {
    if (opened_) throw Exception("Cannot perform this operation on an open dataset (" + rtl::shown(TableName) + ")");
    if (TableName.empty()) throw Exception("No table name given for database " + rtl::shown(DatabaseName));
    if (TableType != ttDefault && TableType != ttParadox)
        throw Exception(rtl::shown(TableName) + ": only Paradox tables can be created");
    AnsiString base = TableName;
    const size_t dot = base.rfind('.');
    // "CONFIG.DB" becomes "CONFIG", while "CONFIG.TXT" is refused. A dot in first place does not
    // count as the start of an extension.
    if (dot != std::string::npos && dot > 0) {
        if (!AnsiSameText(base.substr(dot), ".db"))
            throw Exception(rtl::shown(TableName) + ": a Paradox table's name ends in .db, not " + rtl::shown(base.substr(dot)));
        base.resize(dot);
    }
    // By character: the second byte of a double-byte character may be 0x5C.
    const std::string base_text = rtl::to_utf8_replacing(base);
    if (base_text.find('/') != std::string::npos || base_text.find('\\') != std::string::npos)
        throw Exception(rtl::shown(TableName) + ": a table name is a plain file name, without a folder");
    const bde::Alias alias = Session->ResolveDatabase(DatabaseName);

    // The alias's code page is the one its tables are read in, so new tables
    // are written in it too; else in the process's ANSI code page, which holds
    // every name given.
    paradox::NewTable table;
    // The first code page set wins: with no override and an alias set to 850, names are stored in
    // 850.
    table.codepage = CodePageOverride > 0 ? CodePageOverride : alias.codepage > 0 ? alias.codepage : rtl::ansi_codepage();
    // Positions in this copy are the zero-based field numbers used below; messages add 1, so the
    // first definition is reported as field 1.
    const auto defs = field_defs_.Items();
    for (size_t i = 0; i < defs.size(); ++i)
        table.fields.push_back(
            new_field(defs[i], table.codepage,
                      rtl::shown(TableName) + ": field " + IntToStr(static_cast<int>(i) + 1) + " (" + rtl::shown(defs[i].Name) + ")"));

    // Turns a name from an index definition into its field position, ignoring case; the first
    // match wins.
    auto field_number = [&](const AnsiString& name, const std::string& where) {
        for (size_t i = 0; i < defs.size(); ++i)
            if (AnsiSameText(defs[i].Name, name)) return static_cast<int>(i);
        throw Exception(where + ": there is no field \"" + rtl::shown(name) + "\"");
    };
    bool have_primary = false;
    for (const TIndexDef& x : index_defs_.Items()) {
        const std::string where =
            rtl::shown(TableName) + ": index " + (x.Name.empty() ? std::string("(primary)") : "\"" + rtl::shown(x.Name) + "\"");
        if (x.Options.Contains(ixExpression)) throw Exception(where + ": Paradox tables have no expression indexes");
        if (x.Fields.empty()) throw Exception(where + ": no fields given");
        std::vector<int> fields;
        for (const AnsiString& name : split_fields(x.Fields)) fields.push_back(field_number(name, where));
        // A primary index yields only a count of key fields. Its name is not used, except in
        // messages.
        if (x.Options.Contains(ixPrimary)) {
            if (have_primary) throw Exception(where + ": a table has one primary index only");
            have_primary = true;
            if (x.Options.Contains(ixDescending) || x.Options.Contains(ixCaseInsensitive))
                throw Exception(where + ": a primary index is always ascending and case-sensitive");
            // With fields A, B, C the key "A;B" gives positions 0, 1 and passes. "B;A" gives 1, 0
            // and is refused at once: "B" is field 2, key position 1. A repeated field, as in
            // "A;A", fails at the second position.
            for (size_t k = 0; k < fields.size(); ++k)
                if (fields[k] != static_cast<int>(k))
                    throw Exception(where + ": the key fields must be the table's first fields, in order (\"" +
                                    rtl::shown(defs[static_cast<size_t>(fields[k])].Name) + "\" is field " + IntToStr(fields[k] + 1) +
                                    ", key position " + IntToStr(static_cast<int>(k) + 1) + ")");
            // The count is enough, because the check above proved that the key is the leading
            // fields in order.
            table.key_fields = static_cast<int>(fields.size());
            continue;
        }
        if (x.Name.empty()) throw Exception(where + ": a secondary index needs a name");
        paradox::NewIndex n;
        try {
            n.name = rtl::convert(x.Name, rtl::kAnsiCodePage, table.codepage);
        } catch (const Exception& e) {
            throw Exception(where + ": the name cannot be held in the table's code page " + IntToStr(table.codepage) +
                            ": " + e.Message);
        }
        n.fields = fields;
        n.case_insensitive = x.Options.Contains(ixCaseInsensitive);
        n.unique = x.Options.Contains(ixUnique);
        n.descending = x.Options.Contains(ixDescending);
        // ixNonMaintained is not judged yet: the primary index that makes it an error may come
        // later in the list, so that check follows the loop.
        table.secondary.push_back(n);
    }
    // The secondary indexes of a keyed table are always written maintained (those of an
    // unkeyed one never are).
    if (table.key_fields > 0)
        for (const TIndexDef& x : index_defs_.Items())
            if (x.Options.Contains(ixNonMaintained))
                throw Exception(rtl::shown(TableName) + ": index \"" + rtl::shown(x.Name) +
                                "\": the indexes of a keyed table are always maintained");
    try {
        // The base name goes in without its extension, as UTF-8, whereas field and index names are
        // already in the table's code page.
        paradox::create_table(alias.path, rtl::to_utf8(base), table, ReplaceCompanions);
    } catch (const paradox::Error& e) {
        throw Exception(e.what());
    }
}
