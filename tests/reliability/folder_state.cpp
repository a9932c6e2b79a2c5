/*
 * Takes a snapshot of a folder tree as a map from relative path to what lstat and a checksum tell
 * of each entry, and turns two snapshots into readable differences. Callers run folder_state
 * before and after the action under test and pass both maps to changes.
 */
#include "folder_state.h"

#include <fstream>
#include <iterator>

namespace reliability {

namespace fs = std::filesystem;

namespace {

std::uint64_t checksum_of(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::uint64_t h = 1469598103934665603ull;  // FNV-1a
    for (std::istreambuf_iterator<char> it(in), end; it != end; ++it) {
        // Without the cast, a byte such as 0x80 would be sign-extended where char is signed,
        // flipping the upper bits of h too.
        h ^= static_cast<unsigned char>(*it);
        h *= 1099511628211ull;
    }
    return h;
}

std::string line(const std::string& path, const EntryState& e) {
    return path + " (" + std::string(1, e.kind) + ", " + std::to_string(e.size) + " bytes, mtime " + std::to_string(e.mtime_ns) +
           ")";
}

}  // namespace

FolderState folder_state(const fs::path& root) {
    FolderState state;
    std::error_code ec;
    // A root that cannot be opened gives an empty state; a later error ends the walk, keeping the
    // entries gathered so far.
    for (fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end; !ec && it != end;
         it.increment(ec)) {
        struct stat st {};
        if (::lstat(it->path().c_str(), &st) != 0) continue;
        EntryState e;
        e.kind = S_ISREG(st.st_mode) ? 'f' : S_ISDIR(st.st_mode) ? 'd' : S_ISLNK(st.st_mode) ? 'l' : S_ISFIFO(st.st_mode) ? 'p' : '?';
        e.size = S_ISDIR(st.st_mode) ? 0 : static_cast<std::uintmax_t>(st.st_size);
        e.mtime_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
        // Opening a pipe here would block until a writer came.
        if (e.kind == 'f') e.checksum = checksum_of(it->path());
        state[it->path().lexically_relative(root).string()] = e;
    }
    return state;
}

std::string changes(const FolderState& before, const FolderState& after) {
    std::string out;
    for (const auto& [path, e] : before) {
        const auto it = after.find(path);
        if (it == after.end()) out += "removed " + line(path, e) + "\n";
        else if (!(it->second == e)) out += "changed " + line(path, e) + " -> " + line(path, it->second) + "\n";
    }
    for (const auto& [path, e] : after)
        if (!before.count(path)) out += "added " + line(path, e) + "\n";
    return out;
}

}  // namespace reliability
