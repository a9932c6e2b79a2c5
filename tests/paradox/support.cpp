/*
 * Locates the corpus folder and lists its tables, moves whole files between disk and byte vectors,
 * and turns a file lookup into text a test can compare. The compiled-in folder is the one root:
 * corpus_tables walks it, and corpus_relative measures paths from it. A file that cannot be opened
 * throws, for reading and for writing.
 */
#include "support.h"

#include <algorithm>
#include <fstream>
#include <random>
#include <stdexcept>

namespace fs = std::filesystem;

namespace paradox_test {

fs::path corpus_dir() {
  const fs::path dir(PDXSCRIBE_CORPUS_DIR);
  std::error_code ec;
  // With an error_code, a failed check gives false instead of throwing, so an unreachable folder
  // counts as absent too.
  return fs::is_directory(dir, ec) ? dir : fs::path();
}

std::vector<fs::path> corpus_tables() {
  std::vector<fs::path> out;
  const fs::path root = corpus_dir();
  if (root.empty()) return out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (!e.is_regular_file()) continue;
    const std::string rel = corpus_relative(e.path());
    // A match at position 0 only: "not-paradox/a.db" is dropped, "x/not-paradox/a.db" stays.
    if (rel.rfind("not-paradox/", 0) == 0) continue;
    std::string ext = e.path().extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    if (ext == ".db") out.push_back(e.path());
  }
  // Directory iteration has no fixed order.
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::uint8_t> read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void write_bytes(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string corpus_relative(const fs::path& path) { return fs::relative(path, corpus_dir()).generic_string(); }

TempDir::TempDir() {
  std::random_device rd;
  path_ = fs::temp_directory_path() / ("pdx-paradox-test-" + std::to_string(rd()) + std::to_string(rd()));
  fs::create_directories(path_);
}

TempDir::~TempDir() {
  std::error_code ec;
  // Must not throw from a destructor, so a failed removal is ignored.
  fs::remove_all(path_, ec);
}

std::string found_files(const std::function<paradox::TableFiles()>& find) {
  try {
    const paradox::TableFiles f = find();
    // An empty path still leaves its separating space.
    std::string out = f.db.filename().string() + " " + f.px.filename().string() + " " + f.val.filename().string();
    for (const auto& x : f.secondary) out += " " + x.filename().string();
    return out;
  } catch (const paradox::Error& e) {
    return std::string("error: ") + e.what();
  }
}

}  // namespace paradox_test
