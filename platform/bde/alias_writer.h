#pragma once
// Adding aliases to an alias file (the format of aliases.h) without touching
// what is there.
#include <filesystem>
#include <vector>

#include "platform/rtl/ansi_string.h"

namespace bde {

struct NewAlias {
    AnsiString name;              // Windows-1252; written as UTF-8
    std::filesystem::path path;   // absolute
};

// Appends a section "[NAME]" with "PATH=..." to `file` for each alias of
// `wanted` that the file does not hold yet (names compared ignoring case),
// and returns those it appended, in the order given. The file's own bytes are
// kept as they are, a line end being added after its last line when it lacks
// one; a file that does not exist is made, with its folders (removed again
// when it fails). A symbolic link is followed, so the file it names is
// replaced. Nothing is written when every alias is there already.
//
// Safe against other programs: the file's folder is locked (flock) for the
// whole read, change and write, so that two runs at once add each section
// once (the second finds the work done). The file is read once; the new text
// goes to a temporary file in the same folder, keeps the file's mode and
// owner, is read back with read_alias_file to check that it gives every old
// alias unchanged and the new ones as wanted, and is flushed; just before the
// rename the file is looked at again, and when another program changed it
// meanwhile everything is done again from its new content, so that no edit of
// theirs is lost.
//
// Throws Exception naming the file and the reason: a file that cannot be read
// as an alias file (read_alias_file's errors), a name that is empty or holds
// '[', ']', a line end or a character that is no UTF-8, a path that is not
// absolute, holds a line end or makes a line longer than the reader takes, or
// that the reader would not give back as written; a failure to make or lock
// the folder or to write, flush or rename the file; a file that changed at
// every one of many attempts.
std::vector<NewAlias> add_missing_aliases(const std::filesystem::path& file, const std::vector<NewAlias>& wanted);

// Removes every section of the alias `name` (ignoring case) from `file`, from its "[NAME]"
// line to its last key line, keeping every other byte (the comments after its last key go
// with what follows); returns false, writing nothing,
// when the file does not exist or holds no such alias. Locked, checked (every other alias
// reads back unchanged and this one is gone) and put in place as add_missing_aliases does, and
// throws for the same reasons.
bool remove_alias(const std::filesystem::path& file, const AnsiString& name);

}  // namespace bde
