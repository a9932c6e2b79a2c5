/*
 * Builds the quoted, compared and derived forms of database names, and refuses a table whose names
 * would clash in the target. The index, key and sequence names go through derived_name, which may
 * shorten them for PostgreSQL; comparisons go through name_key, which folds case for SQLite.
 * check_names runs on the finished names, because shortening can make two different names equal.
 * It carries the names of accepted tables from call to call in the caller's `taken` map.
 */
#include "export/common/names.h"

#include <utility>
#include <vector>

#include "export/common/export_error.h"

namespace exporter {
namespace {

// The first `n` bytes of a UTF-8 name or fewer, ending on a character boundary.
std::string utf8_prefix(const std::string& s, std::size_t n) {
    // Past this return s is longer than n, so s[n] below is a valid byte: the first one cut off.
    // While that byte is a continuation byte (10xxxxxx) the cut would split a character, so it
    // moves left.
    if (s.size() <= n) return s;
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
    return s.substr(0, n);
}

// Folds the first seven bytes through name_key, so "SQLite_x" is caught as well as "sqlite_x".
bool sqlite_reserved(const std::string& name) {
    return name.size() >= 7 && name_key(name.substr(0, 7), Dialect::Sqlite) == "sqlite_";
}

}  // namespace

std::string quote_name(const std::string& name) {
    std::string out = "\"";
    // A quote inside the name is doubled so that it does not end the identifier early.
    for (char c : name) out += c == '"' ? std::string("\"\"") : std::string(1, c);
    return out + "\"";
}

std::string name_key(const std::string& name, Dialect d) {
    if (d == Dialect::Postgres) return name;
    std::string out = name;
    // Folds A to Z alone. The bytes of a multi-byte UTF-8 character are all 0x80 or above and stay
    // as they are, so names differing in the case of an accented letter keep different keys.
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string derived_name(const std::string& table, const std::string& suffix, Dialect d) {
    const std::string whole = table + "_" + suffix;
    if (d != Dialect::Postgres || whole.size() <= kPostgresNameBytes) return whole;
    // The table's part gets what the suffix and the underscore leave: with "pkey" that is 63 - 4 -
    // 1 = 58 bytes. The test leaves the table at least one byte, so a suffix may have up to 61.
    if (suffix.size() + 2 <= kPostgresNameBytes)
        return utf8_prefix(table, kPostgresNameBytes - suffix.size() - 1) + "_" + suffix;
    // A longer suffix cannot be kept whole, so the joined name is cut at its end instead.
    return utf8_prefix(whole, kPostgresNameBytes);
}

std::string index_name(const ExportTable& t, const ExportIndex& i, Dialect d) { return derived_name(t.name, i.name, d); }

std::string key_name(const ExportTable& t, Dialect d) { return derived_name(t.name, "pkey", d); }

// `column` counts from zero; at() throws std::out_of_range for an index outside the table's
// columns, a negative one included.
std::string sequence_name(const ExportTable& t, int column, Dialect d) {
    return derived_name(t.name, t.columns.at(static_cast<std::size_t>(column)).name + "_seq", d);
}

void check_names(const ExportTable& t, Dialect d, std::unordered_map<std::string, std::string>& taken) {
    const bool pg = d == Dialect::Postgres;
    const char* db = pg ? "PostgreSQL" : "SQLite";
    const char* why = pg ? "PostgreSQL compares quoted names byte for byte" : "SQLite names ignore letter case";
    // Applied to table and column names only: derived names have already been shortened to fit.
    auto too_long = [&](const std::string& name, const std::string& place) {
        if (pg && name.size() > kPostgresNameBytes)
            throw ExportError{t.file + ": " + place + " \"" + name + "\" has " + std::to_string(name.size()) +
                              " bytes; PostgreSQL keeps only the first 63 of a name"};
    };
    std::vector<std::pair<std::string, std::string>> columns;
    for (std::size_t i = 0; i < t.columns.size(); ++i) {
        const std::string place = "field " + std::to_string(i + 1) + " \"" + t.columns[i].name + "\"";
        too_long(t.columns[i].name, "field " + std::to_string(i + 1));
        if (pg)
            for (const char* system : {"tableoid", "xmin", "cmin", "xmax", "cmax", "ctid"})
                if (t.columns[i].name == system)
                    throw ExportError{t.file + ": " + place + " has the name of a column PostgreSQL gives every table"};
        // Columns have a space of names of their own in each table, so they are compared among
        // themselves and never entered in `taken`.
        const std::string key = name_key(t.columns[i].name, d);
        for (const auto& [k, what] : columns)
            if (k == key)
                throw ExportError{t.file + ": " + place + " has the same name in " + db + " as " + what + " (" + why + ")"};
        columns.emplace_back(key, place);
    }
    too_long(t.name, "the table name");

    // The objects the table makes in the database's one space of names (tables, indexes,
    // sequences), each with what it stands for.
    std::vector<std::pair<std::string, std::string>> made;
    made.emplace_back(t.name, "the table");
    for (const auto& x : t.indexes) made.emplace_back(index_name(t, x, d), "the index \"" + x.name + "\" of the table");
    // In SQLite the key takes a name only when blanks turn it into a unique index; PostgreSQL
    // names it in both cases.
    if (t.key_fields > 0 && (pg || t.key_has_blanks)) made.emplace_back(key_name(t, d), "the primary key of the table");
    if (pg)
        for (std::size_t i = 0; i < t.columns.size(); ++i)
            if (t.columns[i].field.type == paradox::kAutoIncrement)
                made.emplace_back(sequence_name(t, static_cast<int>(i), d),
                                  "the sequence of field \"" + t.columns[i].name + "\" of the table");
    // Collected apart from `taken`, so a throw halfway through leaves the caller's map without any
    // name of the refused table.
    std::unordered_map<std::string, std::string> mine;
    for (const auto& [name, what] : made) {
        if (!pg && sqlite_reserved(name))
            throw ExportError{t.file + ": " + what + " would be named \"" + name + "\"; SQLite keeps names that begin with sqlite_ for itself"};
        const std::string key = name_key(name, d);
        const std::string place = what + " " + t.file + " (\"" + name + "\")";
        const auto seen = taken.find(key);
        const auto own = mine.find(key);
        if (seen != taken.end() || own != mine.end())
            throw ExportError{t.file + ": " + what + " would be named \"" + name + "\", the same name in " + db + " as " +
                              (seen != taken.end() ? seen->second : own->second) + " (" + why + ")"};
        mine.emplace(key, place);
    }
    // Reached only when every name passed; none of these keys is in `taken` yet, so each emplace
    // inserts.
    for (auto& [k, v] : mine) taken.emplace(k, std::move(v));
}

}  // namespace exporter
