/*
 * Turns the database argument into a name for the session, trying the aliases before the file
 * system.
 */
#include "cli/database_arg.h"

#include <filesystem>

#include "cli/command.h"
#include "platform/bde/aliases.h"
#include "platform/rtl/codepage.h"
#include "platform/rtl/exception.h"
#include "platform/rtl/sysutils.h"

namespace cli {

AnsiString database_name(const std::string& alias_or_dir) {
    try {
        const AnsiString name = rtl::from_utf8(alias_or_dir);
        // An argument with a slash cannot be an alias and is returned without checking that the
        // folder exists.
        if (alias_or_dir.find('/') == std::string::npos) {
            // Looked up alone: the alias file is streamed, not held.
            if (const auto alias = bde::find_alias(name)) return alias->name;
            std::error_code ec;
            if (!std::filesystem::is_directory(alias_or_dir, ec))
                throw CommandError{kFailed, alias_or_dir + ": no alias and no folder of that name"};
            // A folder parts in the current directory becomes ./parts.
            return "./" + name;
        }
        return name;
    } catch (const Exception& e) {
        throw CommandError{kFailed, e.Message};
    }
}

}  // namespace cli
