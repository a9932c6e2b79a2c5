#include "cli/literal_check.h"

#include "platform/rtl/codepage.h"

namespace cli {
namespace {

// Looks at characters, not bytes: the second byte of a double-byte
// character may be '\\' or '"' without being one.
std::string problem(const AnsiString& s) {
    for (unsigned char c : rtl::to_utf8_replacing(s)) {
        if (c == '"') return "a double quote";
        if (c == '\\') return "a backslash";
        if (c < 0x20 || c == 0x7F) return "a control character";
    }
    return "";
}

void check(std::vector<std::string>& out, const std::string& what, const AnsiString& s) {
    const std::string p = problem(s);
    if (p.empty()) return;
    std::string shown;
    for (unsigned char c : rtl::to_utf8_replacing(s)) {
        if (c < 0x20 || c == 0x7F) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", c);
            shown += buf;
        } else {
            shown += static_cast<char>(c);
        }
    }
    out.push_back(what + " " + shown + " holds " + p + ", which will not survive as a C++ string literal");
}

}  // namespace

std::vector<std::string> literal_warnings(const AnsiString& table_name, TableDefinition& definition) {
    std::vector<std::string> out;
    check(out, "the table name", table_name);
    TStringList names;
    definition.GetFieldNames(names);
    for (int i = 0; i < names.Count(); ++i) check(out, "field " + std::to_string(i + 1) + " name", definition.GetFieldDef(i).Name);
    // The index definitions as the table was opened with them: the listing
    // that follows reads them in afresh itself.
    for (int j = 0; j < definition.GetIndexCount(); ++j) {
        check(out, "index " + std::to_string(j + 1) + " name", definition.GetIndexDef(j).Name);
        check(out, "index " + std::to_string(j + 1) + " fields", definition.GetIndexDef(j).Fields);
    }
    return out;
}

}  // namespace cli
