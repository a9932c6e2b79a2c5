// Helpers shared by the Paradox reader tests: the corpus folder, file bytes, edits.
#pragma once

#include <cstdint>
#include <functional>
#include <filesystem>
#include <string>
#include <vector>

#include "paradox/error.h"
#include "paradox/table_files.h"

namespace paradox_test {

// The corpus folder, or an empty path when it is absent (tests then GTEST_SKIP).
std::filesystem::path corpus_dir();

#define PDX_REQUIRE_CORPUS()                                                            \
  do {                                                                                  \
    if (::paradox_test::corpus_dir().empty()) GTEST_SKIP() << "corpus folder absent: " \
                                                           << PDXSCRIBE_CORPUS_DIR;     \
  } while (0)

// Every *.db (any case) below the corpus, outside not-paradox/, sorted by relative path.
std::vector<std::filesystem::path> corpus_tables();

std::vector<std::uint8_t> read_bytes(const std::filesystem::path& path);
void write_bytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes);

// The path relative to the corpus folder, with '/' separators.
std::string corpus_relative(const std::filesystem::path& path);


// A fresh empty folder under the system temp folder, removed by the destructor.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// What a lookup gives, as text: the names of the files found, or the error.
std::string found_files(const std::function<paradox::TableFiles()>& find);

}  // namespace paradox_test
