/*
 * Builds SQL for SQLite or PostgreSQL from an opened Paradox table. export_structure gathers
 * columns, keys, validity values and indexes into an ExportTable, with names already in UTF-8;
 * create_table_sql and create_index_sql work from that and choose types and literals by dialect.
 * check_names is a step of its own that the builders do not call, so a caller who wants name
 * clashes reported has to run it, with one map shared by the tables that go into the same
 * database.
 */
#include "cli/export_sql.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "platform/rtl/codepage.h"
#include "platform/rtl/exception.h"

namespace cli {
namespace {

using paradox::FieldValue;
using paradox::ValueKind;

bool is_text_type(std::uint8_t type) { return type == paradox::kAlpha || type == paradox::kMemo || type == paradox::kFormattedMemo; }

// Values whose order is the same in Paradox and in both databases: CHECK makes sense for them.
bool is_ordered_type(std::uint8_t type) {
    // A type that falls to the default gets no CHECK, though it may still have a default value.
    switch (type) {
        case paradox::kShort: case paradox::kLong: case paradox::kAutoIncrement: case paradox::kNumber:
        case paradox::kMoney: case paradox::kBcd: case paradox::kDate: case paradox::kTime: case paradox::kTimestamp:
            return true;
        default: return false;
    }
}

// Doubles each single quote, so O'Brien becomes 'O''Brien'.
std::string quoted_text(const std::string& s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("''") : std::string(1, c);
    return out + "'";
}

std::string two(int v) {
    char b[8];
    std::snprintf(b, sizeof b, "%02d", v);
    return b;
}

// Gives no value when the list is too short, the entry is empty, or the bytes decode to Null or
// fail to decode. The caller then leaves the clause out and the export goes on.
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

Utf8Text::Utf8Text(int codepage) : codepage_(codepage) {
    // A code page is taken as single-byte when every byte but NUL converts on its own.
    std::vector<std::string> t(256);
    // The entry for byte 0 is never filled, so in a single-byte page a NUL adds nothing to the
    // converted text.
    bool single = true;
    for (int b = 1; b < 256 && single; ++b) {
        try {
            t[static_cast<std::size_t>(b)] = rtl::to_utf8(std::string(1, static_cast<char>(b)), codepage);
        } catch (const Exception&) {
            // One byte that does not convert alone, such as the lead byte of a double-byte page,
            // ends the test. Text is then converted as a whole string.
            single = false;
        }
    }
    if (single) {
        single_byte_ = true;
        table_ = std::move(t);
    }
}

// The argument what is used only to name the text when a whole-string conversion fails; the table
// route has no such failure.
std::string Utf8Text::operator()(const std::string& bytes, const std::string& what) const {
    if (single_byte_) {
        std::string out;
        out.reserve(bytes.size());
        // The unsigned type matters: a plain char of 0x80 or above could be a negative index.
        for (unsigned char c : bytes) out += table_[c];
        return out;
    }
    try {
        return rtl::to_utf8(bytes, codepage_);
    } catch (const Exception& e) {
        throw ExportError{what + ": " + e.Message};
    }
}

ExportTable export_structure(const paradox::OpenedTable& t, const std::string& name, const Utf8Text& text) {
    ExportTable out;
    out.name = name;
    out.file = t.files.db.string();
    out.key_fields = t.header.key_fields;
    const auto& fields = t.header.fields;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        ExportColumn c;
        c.field = fields[i];
        c.name = text(fields[i].name, out.file + ": the name of field " + std::to_string(i + 1));
        // Without a known layout the columns carry no NOT NULL, DEFAULT or CHECK.
        if (t.validity && t.validity->layout_known) {
            const auto& v = *t.validity;
            // The list may be shorter than the field list, so the position is tested before it is
            // read.
            c.required = i < v.required.size() && v.required[i] && fields[i].type != paradox::kAutoIncrement;
            // Blob and bytes fields are skipped; sql_literal has no literal for a value of kind
            // Bytes and gives NULL.
            if (!paradox::is_blob_type(fields[i].type) && fields[i].type != paradox::kBytes)
                c.default_value = check_value(v.default_value, i, fields[i]);
            if (is_ordered_type(fields[i].type)) {
                c.minimum = check_value(v.minimum, i, fields[i]);
                c.maximum = check_value(v.maximum, i, fields[i]);
            }
        }
        // The first autoincrement column wins; a negative number means none has been found yet.
        if (fields[i].type == paradox::kAutoIncrement && out.autoincrement_column < 0)
            out.autoincrement_column = static_cast<int>(i);
        out.columns.push_back(std::move(c));
    }
    // Runs after the columns are complete, because an unnamed index borrows the name of its first
    // column. Index fields are positions in the column list, counted from 0.
    for (const auto& s : t.secondary) {
        ExportIndex x;
        x.fields = s.fields;
        x.descending = s.descending_fields;
        // Pads a short list with false, so that create_index_sql can read one flag for each index
        // field. A descending index then sets them all.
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

// Doubles inner double quotes: a"b becomes "a""b". The quoting also keeps spaces and, in
// PostgreSQL, letter case.
std::string quote_name(const std::string& name) {
    std::string out = "\"";
    for (char c : name) out += c == '"' ? std::string("\"\"") : std::string(1, c);
    return out + "\"";
}

// The key is for comparison only: two names with the same key are one name to the database. The
// SQL itself uses the full name.
std::string name_key(const std::string& name, Dialect d) {
    if (d == Dialect::Postgres) {
        if (name.size() <= 63) return name;
        // Cut on a character boundary, as the server does.
        std::size_t n = 63;
        while (n > 0 && (static_cast<unsigned char>(name[n]) & 0xC0) == 0x80) --n;
        // When a two-byte character fills bytes 62 and 63, counted from 0, byte 63 is a
        // continuation byte. The loop steps back to 62, and the character is dropped whole.
        return name.substr(0, n);
    }
    // Only ASCII letters are folded, as in SQLite: PartNo and PARTNO meet, while É and é stay
    // different.
    std::string out = name;
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Index names are not private to a table in either database, hence the table's name in front:
// ByTitle on Parts becomes Parts_ByTitle.
std::string index_name(const ExportTable& t, const ExportIndex& i) { return t.name + "_" + i.name; }

void check_names(const ExportTable& t, Dialect d, std::unordered_map<std::string, std::string>& taken) {
    const char* db = d == Dialect::Sqlite ? "SQLite" : "PostgreSQL";
    const char* why = d == Dialect::Sqlite ? "SQLite names ignore letter case" : "PostgreSQL keeps the first 63 bytes of a name";
    // Column names need to differ only within their table, so they are kept in a local list and
    // not in taken.
    std::vector<std::pair<std::string, std::string>> columns;
    for (std::size_t i = 0; i < t.columns.size(); ++i) {
        const std::string key = name_key(t.columns[i].name, d);
        const std::string place = "field " + std::to_string(i + 1) + " \"" + t.columns[i].name + "\"";
        for (const auto& [k, what] : columns)
            if (k == key)
                throw ExportError{t.file + ": " + place + " has the same name in " + db + " as " + what + " (" + why + ")"};
        columns.emplace_back(key, place);
    }
    auto claim = [&](const std::string& name, const std::string& place) {
        const std::string key = name_key(name, d);
        // try_emplace leaves an existing entry as it is, so the message can name the earlier
        // owner.
        const auto [at, added] = taken.try_emplace(key, place + " \"" + name + "\" of " + t.file);
        if (!added)
            throw ExportError{t.file + ": " + place + " \"" + name + "\" has the same name in " + db + " as " + at->second + " (" +
                              why + ")"};
    };
    // Tables and indexes share one set of names in both databases: a table called Parts_ByTitle
    // clashes with index ByTitle of Parts.
    claim(t.name, "the table");
    for (const auto& x : t.indexes) claim(index_name(t, x), "the index");
}

// sole_integer_key affects only an autoincrement column in SQLite.
std::string column_type(const paradox::Field& f, Dialect d, bool sole_integer_key) {
    const bool pg = d == Dialect::Postgres;
    switch (f.type) {
        case paradox::kAlpha: return (pg ? "varchar(" : "VARCHAR(") + std::to_string(f.size_byte) + ")";
        case paradox::kDate: return pg ? "date" : "DATE";
        case paradox::kShort: return pg ? "smallint" : "SMALLINT";
        case paradox::kLong: return pg ? "integer" : "INTEGER";
        case paradox::kMoney: return pg ? "numeric" : "NUMERIC";
        case paradox::kNumber: return pg ? "double precision" : "REAL";
        case paradox::kLogical: return pg ? "boolean" : "BOOLEAN";
        case paradox::kMemo: case paradox::kFormattedMemo: return pg ? "text" : "TEXT";
        case paradox::kBinary: case paradox::kOle: case paradox::kGraphic: case paradox::kBytes: return pg ? "bytea" : "BLOB";
        case paradox::kTime: return pg ? "time(3)" : "TIME";
        case paradox::kTimestamp: return pg ? "timestamp(3)" : "TIMESTAMP";
        // SQLite numbers rows by itself only for a column declared exactly INTEGER PRIMARY KEY. In
        // PostgreSQL, BY DEFAULT lets inserted rows bring their own numbers.
        case paradox::kAutoIncrement:
            if (pg) return "integer GENERATED BY DEFAULT AS IDENTITY";
            return sole_integer_key ? "INTEGER PRIMARY KEY" : "INTEGER";
        // For PostgreSQL the size byte becomes the scale, capped at the precision of 32: 4 gives
        // numeric(32,4).
        case paradox::kBcd:
            // SQLite has no exact decimal: the value is kept as its decimal text.
            return pg ? "numeric(32," + std::to_string(f.size_byte > 32 ? 32 : f.size_byte) + ")" : "TEXT";
        default: return pg ? "bytea" : "BLOB";
    }
}

std::string create_table_sql(const ExportTable& t, Dialect d, const Utf8Text& text) {
    // True when column_type already writes PRIMARY KEY into the first column. The separate key
    // clause below must then be left out, since SQLite refuses two primary keys.
    const bool sole_auto_key = d == Dialect::Sqlite && t.key_fields == 1 && !t.columns.empty() &&
                               t.columns[0].field.type == paradox::kAutoIncrement;
    std::string sql = "CREATE TABLE " + quote_name(t.name) + " (";
    for (std::size_t i = 0; i < t.columns.size(); ++i) {
        const ExportColumn& c = t.columns[i];
        sql += i ? ",\n  " : "\n  ";
        sql += quote_name(c.name) + " " + column_type(c.field, d, sole_auto_key && i == 0);
        if (c.required) sql += " NOT NULL";
        if (c.default_value) sql += " DEFAULT " + sql_literal(*c.default_value, c.field, d, text);
        // SQLite keeps BCD values as text: they are compared as numbers.
        const bool as_number = d == Dialect::Sqlite && c.field.type == paradox::kBcd;
        // As text, '10' sorts before '9', so the column is cast and the bound is written as bare
        // decimal digits without quotes.
        const std::string subject = as_number ? "CAST(" + quote_name(c.name) + " AS REAL)" : quote_name(c.name);
        auto bound = [&](const FieldValue& v) { return as_number ? v.bytes : sql_literal(v, c.field, d, text); };
        std::vector<std::string> checks;
        if (c.minimum) checks.push_back(subject + " >= " + bound(*c.minimum));
        if (c.maximum) checks.push_back(subject + " <= " + bound(*c.maximum));
        // With both bounds the clause reads like CHECK ("Qty" >= 1 AND "Qty" <= 99). A NULL passes
        // it, so NOT NULL remains a separate matter.
        if (!checks.empty()) sql += " CHECK (" + checks[0] + (checks.size() > 1 ? " AND " + checks[1] : "") + ")";
    }
    if (t.key_fields > 0 && !sole_auto_key) {
        sql += ",\n  PRIMARY KEY (";
        // The key is made of the first key_fields columns in table order; the second test stops at
        // the last column.
        for (int k = 0; k < t.key_fields && k < static_cast<int>(t.columns.size()); ++k)
            sql += (k ? ", " : "") + quote_name(t.columns[static_cast<std::size_t>(k)].name);
        sql += ")";
    }
    sql += "\n)";
    // No closing semicolon is added here, nor by create_index_sql.
    return sql;
}

std::vector<std::string> create_index_sql(const ExportTable& t, Dialect d) {
    std::vector<std::string> out;
    for (const auto& x : t.indexes) {
        std::string sql = std::string("CREATE ") + (x.unique ? "UNIQUE " : "") + "INDEX " + quote_name(index_name(t, x)) + " ON " +
                          quote_name(t.name) + " (";
        for (std::size_t k = 0; k < x.fields.size(); ++k) {
            const ExportColumn& c = t.columns.at(static_cast<std::size_t>(x.fields[k]));
            std::string part = quote_name(c.name);
            // Only text columns fold case. SQLite does it with a collation and PostgreSQL with an
            // index on lower(), which serves queries that use the same expression.
            if (x.case_insensitive && is_text_type(c.field.type))
                part = d == Dialect::Sqlite ? part + " COLLATE NOCASE" : "lower(" + part + ")";
            // DESC has to follow the collation or expression.
            if (x.descending[k]) part += " DESC";
            sql += (k ? ", " : "") + part;
        }
        out.push_back(sql + ")");
    }
    return out;
}

// Years count astronomically: year 0 is 1 BC and -4712 is 4713 BC. PostgreSQL gets 1 - year with
// BC behind it, so year -43 is written as 0044 with BC; SQLite gets the signed year, -0043.
std::string date_text(std::int64_t day, Dialect d) {
    const paradox::CivilDate c = paradox::civil_from_days(day);
    if (c.year < -4712 || c.year > 9999)
        throw ExportError{"the date of day " + std::to_string(day) + " lies in the year " + std::to_string(c.year) +
                          ", outside the years 4713 BC to 9999 that both databases hold"};
    char b[40];
    if (d == Dialect::Postgres && c.year <= 0)
        std::snprintf(b, sizeof b, "%04lld-%02d-%02d BC", static_cast<long long>(1 - c.year), c.month, c.day);
    else if (c.year < 0)
        std::snprintf(b, sizeof b, "-%04lld-%02d-%02d", static_cast<long long>(-c.year), c.month, c.day);
    else
        std::snprintf(b, sizeof b, "%04lld-%02d-%02d", static_cast<long long>(c.year), c.month, c.day);
    return b;
}

// Expects a count that is not negative: 3723045 gives 01:02:03.045. The fraction is left out when
// it is zero.
std::string time_text(std::int64_t ms) {
    const std::int64_t s = ms / 1000;
    std::string out = two(static_cast<int>(s / 3600)) + ":" + two(static_cast<int>(s / 60 % 60)) + ":" + two(static_cast<int>(s % 60));
    if (ms % 1000) {
        char b[8];
        std::snprintf(b, sizeof b, ".%03d", static_cast<int>(ms % 1000));
        out += b;
    }
    return out;
}

std::string timestamp_text(std::int64_t ms, Dialect d) {
    std::int64_t day = ms / 86400000, rest = ms % 86400000;
    // Division rounds toward zero, so times before day 0 need moving back a day: -1 ms gives day 0
    // and rest -1, which becomes day -1 and 23:59:59.999.
    if (rest < 0) {
        rest += 86400000;
        --day;
    }
    std::string date = date_text(day, d);
    // BC must stand after the time, so it is cut from the date and put back at the end: 0044-03-15
    // 12:00:00 BC.
    const bool bc = date.size() > 3 && date.compare(date.size() - 3, 3, " BC") == 0;
    if (bc) date.resize(date.size() - 3);
    return date + " " + time_text(rest) + (bc ? " BC" : "");
}

std::string real_text(double v) {
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return v > 0 ? "Infinity" : "-Infinity";
    char buf[64];
    // Without a precision, to_chars writes the shortest text that reads back as the same double,
    // whatever the locale; 64 bytes are ample for it.
    auto res = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, res.ptr);
}

// The literal follows the kind of the decoded value; the field only supplies its name for a
// conversion error.
std::string sql_literal(const FieldValue& v, const paradox::Field& f, Dialect d, const Utf8Text& text) {
    const bool pg = d == Dialect::Postgres;
    switch (v.kind) {
        case ValueKind::Null: return "NULL";
        case ValueKind::Integer: return std::to_string(v.integer);
        case ValueKind::Real: {
            const std::string r = real_text(v.real);
            // PostgreSQL accepts these values as quoted words; for SQLite they become NULL. The
            // search also catches -Infinity.
            if (r == "NaN" || r.find("Infinity") != std::string::npos) return pg ? "'" + r + "'" : "NULL";
            return r;
        }
        case ValueKind::Boolean: return pg ? (v.integer ? "TRUE" : "FALSE") : (v.integer ? "1" : "0");
        case ValueKind::Text: return quoted_text(text(v.bytes, "a validity value of field \"" + f.name + "\""));
        // Quoted for SQLite, where column_type makes a BCD column TEXT; a bare number could lose
        // digits on its way there.
        case ValueKind::Decimal: return pg ? v.bytes : quoted_text(v.bytes);
        case ValueKind::Date: return quoted_text(date_text(v.integer, d));
        case ValueKind::Time: return quoted_text(time_text(v.integer));
        case ValueKind::Timestamp: return quoted_text(timestamp_text(v.integer, d));
        case ValueKind::Bytes: return "NULL";
    }
    return "NULL";
}

}  // namespace cli
