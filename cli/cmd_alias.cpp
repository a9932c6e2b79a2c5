// pdx alias: add, remove and show the aliases of the user's alias file.
#include <filesystem>
#include <iostream>
#include <memory>

#include "cli/command.h"
#include "platform/bde/alias_writer.h"
#include "platform/bde/aliases.h"
#include "platform/bde/session.h"
#include "platform/rtl/codepage.h"
#include "platform/rtl/exception.h"
#include "platform/rtl/printable.h"
#include "platform/rtl/sysutils.h"

namespace fs = std::filesystem;

namespace cli {
namespace {

// Adds, removes and lists database aliases, working on the user's alias file for changes and on
// the loaded alias list for lookups. Each subcommand binds its options to an AliasArgs of its own,
// which the stored runner shares and reads when it is called. A typed name is converted to the
// session's code page before it is compared or written. Errors raised by the bde layer come out as
// CommandError with kFailed, except while a folder's tables are being counted, where they become
// part of the printed line.
struct AliasArgs {
    std::string name;
    std::string dir;
};

// The alias name as the session holds it (the ANSI code page).
AnsiString alias_name(const std::string& utf8) {
    try {
        return rtl::from_utf8(utf8);
    } catch (const Exception& e) {
        // The typed bytes are escaped because they failed conversion and may hold control
        // characters that would break up the message.
        throw CommandError{kFailed, "alias " + rtl::escape_controls(utf8) + ": " + e.Message};
    }
}

// Loads the list anew on each call, so a caller that needs several lookups keeps the returned
// vector.
std::vector<bde::Alias> known_aliases() {
    try {
        return bde::load_aliases();
    } catch (const Exception& e) {
        throw CommandError{kFailed, e.Message};
    }
}

// Returns the first match, ignoring letter case, or null. The pointer refers into `list`, so it is
// valid only while that vector lives unchanged.
const bde::Alias* find(const std::vector<bde::Alias>& list, const AnsiString& name) {
    for (const auto& a : list)
        if (AnsiSameText(a.name, name)) return &a;
    return nullptr;
}

// Adding the same name for the same folder twice is no error: the second run prints "kept alias"
// and returns kOk. The folder is checked before the name, so a missing folder is reported even
// when the alias exists.
int run_add(const AliasArgs& args) {
    const AnsiString name = alias_name(args.name);
    std::error_code ec;
    // Normalising works on the text alone: "/data/./old/../new" becomes "/data/new". Symbolic
    // links are not resolved, so a link and its target stay two different folders here.
    const fs::path dir = fs::absolute(args.dir, ec).lexically_normal();
    // `ec` still holds the outcome of fs::absolute, so it has to be tested before exists()
    // overwrites it.
    if (ec || !fs::exists(dir, ec)) throw CommandError{kFailed, args.dir + ": no such folder"};
    if (!fs::is_directory(dir, ec)) throw CommandError{kFailed, args.dir + ": is not a folder"};
    // A trailing separator of a normalised path ("/data/") would make a second spelling.
    const fs::path path = dir.has_filename() || dir == dir.root_path() ? dir : dir.parent_path();
    const std::vector<bde::Alias> known = known_aliases();
    if (const bde::Alias* a = find(known, name)) {
        // Paths compare element by element as text. An entry stored in another spelling of the
        // same folder counts as a different one and is refused below.
        if (a->path == path) {
            std::cout << "kept alias " << rtl::to_utf8(a->name) << " (" << a->path.string() << ")\n";
            return kOk;
        }
        throw CommandError{kFailed, "alias " + rtl::to_utf8(a->name) + " exists already for " + a->path.string() + " (in " +
                                        a->defined_in.string() + "); pdx alias remove " + rtl::to_utf8(a->name) +
                                        " first to point it elsewhere"};
    }
    const fs::path file = bde::user_alias_file();
    try {
        // Prints just the entries the writer reports as added.
        for (const auto& added : bde::add_missing_aliases(file, {{name, path}}))
            std::cout << "added alias " << rtl::to_utf8(added.name) << " (" << added.path.string() << ") to " << file.string()
                      << "\n";
    } catch (const Exception& e) {
        throw CommandError{kFailed, e.Message};
    }
    return kOk;
}

// Succeeds only when remove_alias took an entry out of the user's file, so a second run with the
// same name fails, unlike a repeated add.
int run_remove(const AliasArgs& args) {
    const AnsiString name = alias_name(args.name);
    const fs::path file = bde::user_alias_file();
    bool removed = false;
    try {
        removed = bde::remove_alias(file, name);
    } catch (const Exception& e) {
        throw CommandError{kFailed, e.Message};
    }
    if (removed) {
        std::cout << "removed alias " << args.name << " from " << file.string() << "\n";
        return kOk;
    }
    if (const bde::Alias* a = find(known_aliases(), name))
        throw CommandError{kFailed, "alias " + rtl::to_utf8(a->name) + " is defined in " + a->defined_in.string() +
                                        ", which pdx does not change (only " + file.string() + ")"};
    throw CommandError{kFailed, "no alias " + args.name};
}

// "5 tables", "no such folder", ...: what the alias's folder holds.
std::string folder_state(const bde::Alias& a) {
    // The error_code overloads return false on an error instead of throwing, so a path that cannot
    // be examined also reads "no such folder".
    std::error_code ec;
    if (!fs::exists(a.path, ec)) return "no such folder";
    if (!fs::is_directory(a.path, ec)) return "not a folder";
    TStringList names;
    try {
        // A listing error becomes this alias's state text, so one unreadable folder does not stop
        // the show of the others.
        Session->GetTableNames(a.name, "*.db", false, false, names);
    } catch (const Exception& e) {
        return "cannot be listed: " + e.Message;
    }
    const int n = names.Count();
    return IntToStr(n) + (n == 1 ? " table" : " tables");
}

// An unknown name is an error, but an empty alias list without a name only warns and returns kOk.
int run_show(const AliasArgs& args) {
    const std::vector<bde::Alias> known = known_aliases();
    std::vector<const bde::Alias*> shown;
    if (!args.name.empty()) {
        const bde::Alias* a = find(known, alias_name(args.name));
        if (!a) throw CommandError{kFailed, "no alias " + args.name};
        shown.push_back(a);
    } else {
        // `shown` holds pointers into `known`, which must not change until the output loop is
        // done.
        for (const auto& a : known) shown.push_back(&a);
        if (known.empty()) warn_no_aliases();
    }
    // Each column is escaped by itself, so a tab or line break inside a name or path cannot add a
    // column or a line.
    for (const bde::Alias* a : shown)
        std::cout << rtl::escape_controls(rtl::to_utf8(a->name)) << '\t' << rtl::escape_controls(a->path.string()) << '\t'
                  << rtl::escape_controls(folder_state(*a)) << '\n';
    return kOk;
}

}  // namespace

// With files A and B of which only B exists, `where` becomes "A nor B" and `existing` becomes "B",
// and the warning speaks of B alone. `where` is used only when neither exists.
void warn_no_aliases() {
    std::string where, existing;
    for (const fs::path& f : bde::alias_files()) {
        std::error_code ec;
        where += (where.empty() ? "" : " nor ") + f.string();
        if (fs::exists(f, ec)) existing += (existing.empty() ? "" : " and ") + f.string();
    }
    const std::string how = "pdx setup adds the default ones, pdx alias add NAME DIR one of yours";
    if (existing.empty())
        warn("no aliases: there is no alias file " + where + " (" + how + ")");
    else
        warn("no aliases in " + existing + " (" + how + ")");
}

void add_alias_command(CLI::App& app, std::vector<std::pair<CLI::App*, Runner>>& commands) {
    CLI::App* alias = app.add_subcommand("alias", "Add, remove or show aliases: the names of folders of tables");
    alias->require_subcommand(1);

    // The options are bound to fields that must outlive this function, so the arguments sit in a
    // shared_ptr that the runner's lambda copies.
    auto add_args = std::make_shared<AliasArgs>();
    CLI::App* add = alias->add_subcommand("add", "Add an alias for a folder of tables to your alias file");
    add->add_option("name", add_args->name, "The alias's name")->required();
    add->add_option("dir", add_args->dir, "The folder (made absolute)")->required();
    commands.emplace_back(add, [add_args] { return run_add(*add_args); });

    auto remove_args = std::make_shared<AliasArgs>();
    CLI::App* remove = alias->add_subcommand("remove", "Remove an alias from your alias file (its folder and tables stay)");
    remove->add_option("name", remove_args->name, "The alias's name")->required();
    commands.emplace_back(remove, [remove_args] { return run_remove(*remove_args); });

    auto show_args = std::make_shared<AliasArgs>();
    CLI::App* show = alias->add_subcommand(
        "show", "Show each alias (or one): its name, folder and how many tables it holds, tab-separated, one a line");
    // Not required: an empty name is what makes run_show list every alias.
    show->add_option("name", show_args->name, "Only this alias");
    commands.emplace_back(show, [show_args] { return run_show(*show_args); });
}

}  // namespace cli
