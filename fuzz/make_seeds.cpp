// Makes seed inputs for the fuzz targets from a folder of real tables.
//   fuzz_make_seeds CORPUS_DIR SEED_DIR
// Writes SEED_DIR/<target>/<name> in the input layout each target reads: the .DB's header
// alone (fuzz_table_header; every .db file, Paradox or not), and the header followed by the
// first data block (fuzz_record), by the .PX header (fuzz_primary_index), by a selector byte
// and a .Xnn/.XGn header (fuzz_secondary_index), by the whole .VAL (fuzz_validity); and the
// length of a small data file, the file and its .MB (fuzz_table_records).
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "paradox/blob_file.h"
#include "paradox/error.h"
#include "paradox/header.h"
#include "paradox/record.h"
#include "paradox/table_files.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<std::uint8_t>;

// At most `limit` bytes from `offset` of the file.
Bytes read_part(const fs::path& p, std::uint64_t offset, std::size_t limit) {
  std::ifstream in(p, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(offset));
  Bytes b(limit);
  in.read(reinterpret_cast<char*>(b.data()), static_cast<std::streamsize>(limit));
  b.resize(in ? limit : static_cast<std::size_t>(in.gcount()));
  return b;
}

Bytes header_of(const fs::path& p) {
  const Bytes first = read_part(p, 0, 4);
  return read_part(p, 0, paradox::header_bytes_needed(first));
}

std::string lowered(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

class SeedWriter {
 public:
  explicit SeedWriter(fs::path root) : root_(std::move(root)) {}
  // One seed: the parts one after another.
  void write(const std::string& target, const std::string& name, std::initializer_list<Bytes> parts) {
    const fs::path dir = root_ / target;
    fs::create_directories(dir);
    std::ofstream out(dir / name, std::ios::binary);
    for (const Bytes& p : parts) out.write(reinterpret_cast<const char*>(p.data()), static_cast<std::streamsize>(p.size()));
    ++count_;
  }
  int count() const { return count_; }

 private:
  fs::path root_;
  int count_ = 0;
};

// "paradoxdriver/db/CUSTOMER.DB" -> "paradoxdriver_db_CUSTOMER.DB"
std::string seed_name(const fs::path& corpus, const fs::path& file) {
  std::string s = fs::relative(file, corpus).string();
  std::replace(s.begin(), s.end(), '/', '_');
  return s;
}

constexpr std::size_t kMaxSeed = 1u << 20;

void seeds_of_table(const fs::path& corpus, const fs::path& db, SeedWriter& out) {
  const std::string name = seed_name(corpus, db);
  const Bytes header = header_of(db);
  out.write("fuzz_table_header", name, {header.size() >= 88 ? header : read_part(db, 0, 4096)});
  paradox::TableHeader t;
  try {
    t = paradox::parse_table_header(header, db.string());
  } catch (const paradox::Error&) {
    return;
  }
  const int block = std::max(t.first_block, 1);
  out.write("fuzz_record", name, {header, read_part(db, paradox::block_file_offset(t, block), static_cast<std::size_t>(t.block_size))});
  {
    // fuzz_table_records: the data file's length, the data file, its .MB; small tables only.
    const Bytes whole = read_part(db, 0, kMaxSeed);
    const fs::path mb = paradox::find_blob_file(db);
    const Bytes blobs = mb.empty() ? Bytes() : read_part(mb, 0, kMaxSeed);
    if (whole.size() < kMaxSeed && blobs.size() < kMaxSeed) {
      const auto n = static_cast<std::uint32_t>(whole.size());
      out.write("fuzz_table_records", name,
                {Bytes{static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n >> 16),
                       static_cast<std::uint8_t>(n >> 24)},
                 whole, blobs});
    }
  }
  paradox::TableFiles files;
  try {
    files = paradox::find_table_files(db.parent_path(), db.filename().string());
  } catch (const paradox::Error&) {
    return;
  }
  if (!files.px.empty()) out.write("fuzz_primary_index", name, {header, header_of(files.px)});
  if (!files.val.empty()) out.write("fuzz_validity", name, {header, read_part(files.val, 0, kMaxSeed)});
  for (const fs::path& x : files.secondary) {
    const bool composite = lowered(x.extension().string()).rfind(".xg", 0) == 0;
    out.write("fuzz_secondary_index", name + "-" + x.extension().string().substr(1),
              {header, Bytes{composite ? std::uint8_t{1} : std::uint8_t{0}}, header_of(x)});
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: fuzz_make_seeds CORPUS_DIR SEED_DIR\n";
    return 2;
  }
  const fs::path corpus = argv[1];
  SeedWriter out(argv[2]);
  std::vector<fs::path> tables;
  for (const auto& e : fs::recursive_directory_iterator(corpus)) {
    if (e.is_regular_file() && lowered(e.path().extension().string()) == ".db") tables.push_back(e.path());
  }
  std::sort(tables.begin(), tables.end());
  for (const fs::path& db : tables) seeds_of_table(corpus, db, out);
  std::cout << "fuzz_make_seeds: " << out.count() << " seeds from " << tables.size() << " .db files in " << argv[2] << "\n";
  return 0;
}
