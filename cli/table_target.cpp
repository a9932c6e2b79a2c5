#include "cli/table_target.h"

#include <filesystem>

#include "cli/command.h"
#include "platform/bde/aliases.h"
#include "platform/bde/file_names.h"
#include "platform/rtl/codepage.h"
#include "platform/rtl/exception.h"

namespace fs = std::filesystem;

namespace cli {
namespace {

// A word of the command line in the ANSI code page; a word that it cannot
// hold fails naming `file` and the character.
AnsiString ansi_word(const std::string& word, const std::string& file) {
    try {
        return rtl::from_utf8(word);
    } catch (const Exception& e) {
        throw CommandError{kFailed, bde::shown_path(file) + ": its name cannot be used: " + e.Message +
                                        (e.Message.rfind("the character", 0) == 0 ? ", the ANSI code page" : "")};
    }
}

}  // namespace

void add_encoding_option(CLI::App& cmd, int& encoding) {
    // A number, written as --ansi-codepage takes it: 1251, cp1251, windows-1251 (any letter case).
    cmd.add_option("--encoding", encoding, "Read the tables' text in this code page (437, cp850, windows-1252, ...)")
        ->type_name("CODEPAGE")
        ->transform([](const std::string& v) {
            std::string digits;
            for (char c : v) digits += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
            for (const char* prefix : {"windows-", "cp"})
                if (digits.rfind(prefix, 0) == 0) digits = digits.substr(std::string(prefix).size());
            if (digits.empty() || digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos)
                throw CLI::ValidationError("code page " + v + " is not a number (1251, cp1251 or windows-1251)");
            if (!rtl::codepage_supported(std::stoi(digits))) throw CLI::ValidationError("code page " + v + " is not known");
            return digits;
        });
}

void TableTarget::add_to(CLI::App& cmd) {
    cmd.add_option("table", words, "ALIAS TABLE, or the path of a .db file")->expected(1, 2)->type_name("ALIAS TABLE | FILE.db");
    add_encoding_option(cmd, encoding);
}

AnsiString TableTarget::table_name() const {
    if (words.size() == 2) return rtl::from_utf8(words[1]);
    return rtl::from_utf8(fs::path(words.at(0)).stem().string());
}

std::unique_ptr<TTable> TableTarget::open() const {
    auto table = std::make_unique<TTable>();
    table->CodePageOverride = encoding;
    try {
        if (words.size() == 2) {
            table->DatabaseName = rtl::from_utf8(words[0]);
            table->TableName = rtl::from_utf8(words[1]);
        } else if (words.size() == 1) {
            const fs::path file(words[0]);
            std::error_code ec;
            // A link that leads nowhere or in a loop exists; opening it says why it cannot be read.
            if (!fs::exists(fs::symlink_status(file, ec))) {
                // An alias alone: the table was forgotten.
                if (words[0].find('/') == std::string::npos)
                    if (const auto alias = bde::find_alias(rtl::from_utf8_replacing(words[0])))
                        throw CommandError{kBadUsage, words[0] + " is an alias: give one of its tables after it (pdx tables " +
                                                          words[0] + " lists them)"};
                throw CommandError{kFailed, words[0] + ": no such file"};
            }
            if (fs::is_directory(file, ec)) throw CommandError{kFailed, words[0] + ": is a folder, not a table"};
            fs::path dir = file.parent_path();
            if (dir.empty()) dir = ".";
            std::string d = dir.string();
            if (d == ".") d = "./";  // the current folder, named so that the file is "./T.db", not "././T.db"
            else if (d.find('/') == std::string::npos) d = "./" + d;
            table->DatabaseName = ansi_word(d, words[0]);
            table->TableName = ansi_word(file.filename().string(), words[0]);
        } else {
            throw CommandError{kBadUsage, "give ALIAS TABLE or the path of a .db file"};
        }
        table->Active = true;
    } catch (const Exception& e) {
        throw CommandError{kFailed, e.Message};
    }
    return table;
}

}  // namespace cli
