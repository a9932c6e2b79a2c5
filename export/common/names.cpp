#include "export/common/names.h"

#include <vector>

#include "export/common/export_error.h"

namespace exporter {

std::string quote_name(const std::string& name) {
    std::string out = "\"";
    for (char c : name) out += c == '"' ? std::string("\"\"") : std::string(1, c);
    return out + "\"";
}

std::string name_key(const std::string& name, Dialect d) {
    if (d == Dialect::Postgres) {
        if (name.size() <= 63) return name;
        // Cut on a character boundary, as the server does.
        std::size_t n = 63;
        while (n > 0 && (static_cast<unsigned char>(name[n]) & 0xC0) == 0x80) --n;
        return name.substr(0, n);
    }
    std::string out = name;
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string index_name(const ExportTable& t, const ExportIndex& i) { return t.name + "_" + i.name; }

void check_names(const ExportTable& t, Dialect d, std::unordered_map<std::string, std::string>& taken) {
    const char* db = d == Dialect::Sqlite ? "SQLite" : "PostgreSQL";
    const char* why = d == Dialect::Sqlite ? "SQLite names ignore letter case" : "PostgreSQL keeps the first 63 bytes of a name";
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
        const auto [at, added] = taken.try_emplace(key, place + " \"" + name + "\" of " + t.file);
        if (!added)
            throw ExportError{t.file + ": " + place + " \"" + name + "\" has the same name in " + db + " as " + at->second + " (" +
                              why + ")"};
    };
    claim(t.name, "the table");
    for (const auto& x : t.indexes) claim(index_name(t, x), "the index");
}

}  // namespace exporter
