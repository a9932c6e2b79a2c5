#pragma once
// What a folder holds, to prove that a refused input wrote nothing: every entry below it
// (links not followed) with its kind, size, modification time and, for regular files, a
// checksum of its bytes. Named pipes are listed, never opened.
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

namespace reliability {

struct EntryState {
    char kind = '?';  // f file, d folder, l link, p pipe, ? other
    std::uintmax_t size = 0;
    std::int64_t mtime_ns = 0;
    std::uint64_t checksum = 0;
    bool operator==(const EntryState&) const = default;
};

using FolderState = std::map<std::string, EntryState>;  // by path relative to the folder

FolderState folder_state(const std::filesystem::path& root);

// One line per entry that was added, removed or changed between two states; "" when equal.
std::string changes(const FolderState& before, const FolderState& after);

}  // namespace reliability
