#pragma once
// File names as the engine shows them: in the ANSI code page.
//
// A name on disk is bytes, normally UTF-8. The engine lists it in the ANSI
// code page, and a name that the code page cannot hold exactly (a character
// without a place in it, or bytes that are not UTF-8) is listed with '?' for
// each such character, as the platform listed such names. Such a name cannot
// open its file: the file is named in the error instead.
#include <filesystem>
#include <string>

#include "platform/rtl/ansi_string.h"

namespace bde {

struct ListedName {
    AnsiString name;      // in the ANSI code page, '?' where a character has no place
    std::string problem;  // UTF-8; empty when name is the file's name exactly
};

// The name of a file (its last part, as bytes) as the engine lists it.
ListedName listed_name(const std::string& file_name);

// Why a file with this listed_name problem cannot be used by name, for a
// message after the file's name: "its name cannot be used: ...".
std::string unheld_name_reason(const std::string& problem);

// A path for a message: UTF-8 as it is, each byte that is not UTF-8 written
// as \xNN.
std::string shown_path(const std::filesystem::path& p);

// Called when no table of this name was found in dir: throws Exception naming
// the real files whose listed name (without ".db", letter case ignored) is
// table_name but cannot stand for them. Returns when there is none.
void refuse_unheld_table_name(const std::filesystem::path& dir, const AnsiString& table_name);

}  // namespace bde
