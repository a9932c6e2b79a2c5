/*
 * Gives tests a scratch folder, copies of corpus files and temporary environment variables, each
 * undone when its object goes out of scope. A test usually skips itself first if the corpus is
 * absent, then makes a TempDir and fills it with write or copy_corpus. The corpus itself is only
 * read: tests change the copies.
 */
#pragma once
// A folder of its own for one test, removed afterwards, and the corpus of real tables.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace testsupport {

class TempDir {
public:
    TempDir() {
        // Shared by all objects in the process, so two folders alive together differ by number,
        // and parallel test programs differ by process id.
        static std::atomic<int> counter{0};
        path_ = std::filesystem::temp_directory_path() /
                ("pdxscribe-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
        // Process ids are reused, so an earlier run that was cut short may have left a folder of
        // this name.
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    ~TempDir() {
        std::error_code ec;
        // A test may have taken away its own access to the folder, which would stop the removal.
        // The error codes keep a destructor from throwing.
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(path_, ec);
    }
    // A copy would remove the same folder a second time, while the other object still used it.
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

    void write(const std::string& name, const std::string& text) const {
        // name may hold subfolders, as in "a/b.txt", which are made on the way.
        std::filesystem::create_directories((path_ / name).parent_path());
        std::ofstream(path_ / name, std::ios::binary) << text;
    }

private:
    std::filesystem::path path_;
};

inline std::filesystem::path corpus() { return PDXSCRIBE_CORPUS_DIR; }
inline bool have_corpus() { return std::filesystem::is_directory(corpus()); }

// Copies a corpus file into dir under a new name.
inline void copy_corpus(const std::string& from, const std::filesystem::path& to) {
    std::filesystem::create_directories(to.parent_path());
    std::filesystem::copy_file(corpus() / from, to, std::filesystem::copy_options::overwrite_existing);
    // copy_file carries the permissions over, so a copy from a read-only corpus could not be
    // changed without this.
    std::filesystem::permissions(to, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::add);
}

// Sets an environment variable for the life of the object.
class ScopedEnv {
public:
    // Keeps the pointer and not the text, so name must outlive the object; a string literal does.
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        // The old value is copied before setenv, which may invalidate what getenv returned.
        if (const char* old = std::getenv(name)) old_ = old, had_ = true;
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        // had_ tells a variable that was set but empty from one that was not set, which has to be
        // unset again.
        if (had_) ::setenv(name_, old_.c_str(), 1);
        else ::unsetenv(name_);
    }

private:
    const char* name_;
    std::string old_;
    bool had_ = false;
};

}  // namespace testsupport

// A macro because GTEST_SKIP returns from the function it stands in; inside a helper function it
// would leave only the helper.
#define SKIP_WITHOUT_CORPUS()                                                                   \
    do {                                                                                        \
        if (!testsupport::have_corpus())                                                        \
            GTEST_SKIP() << "the corpus of real tables is absent: " << testsupport::corpus();   \
    } while (0)
