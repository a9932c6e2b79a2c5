/*
 * Turns an opened Paradox table into the ExportTable that the rest of the export works from.
 * export_structure converts the columns first and the secondary indexes after them, since an
 * unnamed index borrows a column's converted name. Only the structure is read here, not the
 * records, so key_has_blanks and holds_blanks keep their false defaults until the records are
 * looked at.
 */
#include "export/common/structure.h"

namespace exporter {
namespace {

using paradox::FieldValue;
using paradox::ValueKind;

// Values whose order is the same in Paradox and in both databases: CHECK makes sense for them.
bool is_ordered_type(std::uint8_t type) {
    switch (type) {
        case paradox::kShort: case paradox::kLong: case paradox::kAutoIncrement: case paradox::kNumber:
        case paradox::kMoney: case paradox::kBcd: case paradox::kDate: case paradox::kTime: case paradox::kTimestamp:
            return true;
        default: return false;
    }
}

// Gives no value when the list is too short, the entry is empty, it decodes to Null or decoding
// throws, so a bad validity entry costs one check and not the whole table.
std::optional<FieldValue> check_value(const std::vector<std::vector<std::uint8_t>>& values, std::size_t i,
                                      const paradox::Field& f) {
    if (i >= values.size() || values[i].empty()) return std::nullopt;
    try {
        FieldValue v = paradox::decode_value(f, values[i]);
        if (v.kind == ValueKind::Null) return std::nullopt;
        return v;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace

ExportTable export_structure(const paradox::OpenedTable& t, const std::string& name, const Utf8Text& text) {
    ExportTable out;
    out.name = name;
    out.file = t.files.db.string();
    out.key_fields = t.header.key_fields;
    out.autoincrement_counter = t.header.auto_increment;
    const auto& fields = t.header.fields;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        ExportColumn c;
        c.field = fields[i];
        c.name = text(fields[i].name, out.file + ": the name of field " + std::to_string(i + 1));
        // Without a known layout the column keeps its defaults: not required, with no default
        // value and no bounds.
        if (t.validity && t.validity->layout_known) {
            const auto& v = *t.validity;
            // An AutoIncrement field is never marked required, whatever the validity data says.
            c.required = i < v.required.size() && v.required[i] && fields[i].type != paradox::kAutoIncrement;
            if (!paradox::is_blob_type(fields[i].type) && fields[i].type != paradox::kBytes)
                c.default_value = check_value(v.default_value, i, fields[i]);
            if (is_ordered_type(fields[i].type)) {
                c.minimum = check_value(v.minimum, i, fields[i]);
                c.maximum = check_value(v.maximum, i, fields[i]);
            }
        }
        // The first such field wins; the column stays -1 while none has been found.
        if (fields[i].type == paradox::kAutoIncrement && out.autoincrement_column < 0)
            out.autoincrement_column = static_cast<int>(i);
        out.columns.push_back(std::move(c));
    }
    for (const auto& s : t.secondary) {
        ExportIndex x;
        x.fields = s.fields;
        x.descending = s.descending_fields;
        // Pads missing flags with ascending: three fields with the single flag true become true,
        // false, false. The index-wide flag below then overrides them all.
        x.descending.resize(x.fields.size(), false);
        if (s.descending)
            for (std::size_t k = 0; k < x.descending.size(); ++k) x.descending[k] = true;
        x.unique = s.unique;
        x.case_insensitive = s.case_insensitive;
        if (!s.name.empty()) x.name = text(s.name, out.file + ": an index name");
        else if (!s.fields.empty()) x.name = out.columns.at(static_cast<std::size_t>(s.fields[0])).name;
        out.indexes.push_back(std::move(x));
    }
    return out;
}

}  // namespace exporter
