#pragma once
// A folder for one bad input: the alias file, tables made for the case, and a home of its own
// so that nothing outside the folder is read or written.
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/temp_dir.h"
#include "paradox/create_table.h"

namespace reliability {

// The table CONFIG the cases start from: ID (Long, the key, required) and SIDE_BAR_COLOR
// (Alpha 32) with a case-insensitive index on it, and one record. Files .DB .PX .VAL .XG0 .YG0.
paradox::NewTable config_table(bool with_record = true);

// A table of the same shape with other names and types: CODE (Alpha 8, the key, required)
// and OTHER (Alpha 32, required) with an index on it. Its files contradict CONFIG's.
paradox::NewTable other_table();

struct Scene {
    testsupport::TempDir dir;
    std::vector<std::string> env;  // for the child: its own home, and the alias file when there is one

    Scene() {
        env = {"HOME=" + at("home"), "XDG_CONFIG_HOME=" + at("config"), "XDG_DATA_HOME=" + at("data")};
    }
    std::string at(const std::string& rel) const { return (dir / rel).string(); }

    // Writes the alias file and names it in PDXSCRIBE_ALIASES.
    void aliases(const std::string& text) {
        dir.write("aliases.ini", text);
        env.push_back("PDXSCRIBE_ALIASES=" + at("aliases.ini"));
    }
    // One alias NAME for the folder rel.
    void alias(const std::string& name, const std::string& rel) { aliases("[" + name + "]\nPATH=" + at(rel) + "\n"); }

    // Creates `table` as <rel>/<base>.DB and its companions.
    void table(const std::string& rel, const paradox::NewTable& table, const std::string& base = "CONFIG") {
        std::filesystem::create_directories(dir / rel);
        paradox::create_table(dir / rel, base, table);
    }
    // Puts a named pipe, a folder or a link where the file rel was.
    void fifo_at(const std::string& rel) {
        std::filesystem::remove(dir / rel);
        ::mkfifo(at(rel).c_str(), 0644);
    }
    void folder_at(const std::string& rel) {
        std::filesystem::remove(dir / rel);
        std::filesystem::create_directory(dir / rel);
    }
    void link_loop_at(const std::string& rel) {
        std::filesystem::remove(dir / rel);
        std::filesystem::create_symlink(std::filesystem::path(rel).filename(), dir / rel);
    }
};

}  // namespace reliability
