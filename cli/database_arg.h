#pragma once
// Naming a database on the command line: an alias, or the path of a folder.
#include <string>

#include "platform/rtl/ansi_string.h"

namespace cli {

// The database name for the session: the alias when one has that name, else
// the folder's path (made to contain a '/', which is how the session tells a
// folder from an alias). Throws CommandError (status 1) when it is neither.
AnsiString database_name(const std::string& alias_or_dir);

}  // namespace cli
