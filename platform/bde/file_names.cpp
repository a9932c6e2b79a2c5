/*
 * Lists disk names in the ANSI code page and, when a table wasn't found, walks its folder for
 * files whose listed name fits the one asked for although the conversion lost something.
 */
#include "platform/bde/file_names.h"

#include "platform/rtl/codepage.h"
#include "platform/rtl/exception.h"
#include "platform/rtl/sysutils.h"

namespace fs = std::filesystem;

namespace bde {

ListedName listed_name(const std::string& file_name) {
    ListedName out;
    out.name = rtl::from_utf8_replacing(file_name, rtl::kAnsiCodePage, &out.problem);
    return out;
}

std::string unheld_name_reason(const std::string& problem) {
    // Compared with the converter's own wording: if that text changes, the code page advice is
    // given instead.
    if (problem == "it is not valid UTF-8") return "its name cannot be used: it is not valid UTF-8; rename the file";
    return "its name cannot be used: " + problem + ", the ANSI code page (set PDXSCRIBE_CODEPAGE or the locale to one that holds it, or rename the file)";
}

std::string shown_path(const fs::path& p) { return rtl::escape_invalid_utf8(p.string()); }

void refuse_unheld_table_name(const fs::path& dir, const AnsiString& table_name) {
    AnsiString wanted = table_name;
    // The ending is cut so that "Orders.DB" and "Orders" both compare as "Orders.db"; a bare ".db"
    // stays whole.
    if (wanted.size() > 3 && AnsiSameText(wanted.substr(wanted.size() - 3), ".db")) wanted.resize(wanted.size() - 3);
    std::error_code ec;
    fs::directory_iterator it(dir, ec), end;
    std::string files, problem;
    // A folder that cannot be listed ends the walk quietly, and files found before that are still
    // reported.
    for (; !ec && it != end; it.increment(ec)) {
        const ListedName listed = listed_name(it->path().filename().string());
        if (listed.problem.empty() || !AnsiSameText(listed.name, wanted + ".db")) continue;
        files += (files.empty() ? "" : ", ") + shown_path(it->path());
        if (problem.empty()) problem = listed.problem;
    }
    if (files.empty()) return;
    throw Exception("Table " + rtl::shown(table_name) + " is the file " + files + ": " + unheld_name_reason(problem));
}

}  // namespace bde
