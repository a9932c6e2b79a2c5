#include "paradox/blob_file.h"

#include <algorithm>

#include "paradox/bytes.h"
#include "paradox/table_files.h"

namespace paradox {

namespace fs = std::filesystem;

namespace {

// A blob file is made of units of 4 KiB; every block starts on one.
constexpr std::uint64_t kUnit = 4096;
constexpr int kSlots = 64;

bool is_mb(const std::string& ext) {
  return ext.size() == 3 && ext[0] == '.' && (ext[1] == 'm' || ext[1] == 'M') && (ext[2] == 'b' || ext[2] == 'B');
}

std::string at_text(std::uint64_t offset) { return "offset " + std::to_string(offset); }

}  // namespace

fs::path find_blob_file(const FolderSnapshot& folder, const fs::path& db_file) {
  const std::string stem = db_file.stem().string();
  // ASCII letters in any case, as the folder's entries are grouped.
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  auto same = [&](char a, char b) { return lower(a) == lower(b); };
  std::string key = stem;
  for (char& c : key) c = lower(c);
  const auto named = folder.by_stem.find(key);
  if (named == folder.by_stem.end()) return {};
  std::vector<fs::path> found;
  for (const FolderSnapshot::Entry& entry : named->second) {
    const fs::path p = folder.dir / entry.name;
    const std::string s = p.stem().string();
    if (!is_mb(p.extension().string()) || s.size() != stem.size()) continue;
    if (std::equal(s.begin(), s.end(), stem.begin(), same)) found.push_back(p);
  }
  if (found.empty()) return {};
  std::sort(found.begin(), found.end());
  for (const fs::path& p : found)
    if (p.stem().string() == stem) return p;
  return found.front();
}

fs::path find_blob_file(const fs::path& db_file) {
  const fs::path dir = db_file.has_parent_path() ? db_file.parent_path() : fs::path(".");
  std::shared_ptr<const FolderSnapshot> folder;
  try {
    folder = snapshot_folder(dir);
  } catch (const Error&) {
    return {};  // a folder that cannot be listed holds no blob file that can be found
  }
  return find_blob_file(*folder, db_file);
}

BlobFile::BlobFile(const fs::path& mb, const TableHeader& table) : file_(mb), encrypted_(table.encrypted) {}

BlobFile::BlobFile(std::span<const std::uint8_t> bytes, const std::string& name, const TableHeader& table)
    : file_(bytes, name), encrypted_(table.encrypted) {}

void BlobFile::fail_at(ErrorKind kind, const std::string& detail) const { throw Error(kind, file_.name(), detail); }

void BlobFile::read_bytes(std::uint64_t at, std::span<std::uint8_t> into, const std::string& what) {
  if (at > file_.size() || into.size() > file_.size() - at) {
    fail_at(ErrorKind::Truncated, "the file of " + std::to_string(file_.size()) + " bytes ends inside " + what);
  }
  file_.read(at, into, what);
}

std::string BlobFile::read(const BlobReference& ref) {
  const unsigned slot = ref.offset & 0xFF;
  const std::uint64_t start = ref.offset & 0xFFFFFF00u;
  const std::string where = "the blob at " + at_text(ref.offset) + " (" + std::to_string(ref.length) + " bytes)";
  if (start == 0 || start % kUnit != 0) {
    fail_at(ErrorKind::Corrupt, where + " does not point at a blob block");
  }
  if (start + kUnit > file_.size()) {
    fail_at(ErrorKind::Corrupt, where + " points beyond the end of the file of " + std::to_string(file_.size()) + " bytes");
  }
  if (encrypted_) {
    // How the blob files of encrypted tables are scrambled is not known here.
    fail_at(ErrorKind::Unsupported, where + " lies in the blob file of an encrypted table, which this reader cannot unscramble");
  }
  block_.resize(kUnit);
  read_bytes(start, block_, where);
  const int type = block_[0];
  const std::uint64_t units = static_cast<std::uint64_t>(block_[1] | (block_[2] << 8));
  if (slot == 0xFF) {
    if (type != 2) {
      fail_at(ErrorKind::Corrupt, where + " points at a block of type " + std::to_string(type) + ", not at a blob block");
    }
    const std::uint32_t stored = static_cast<std::uint32_t>(block_[3] | (block_[4] << 8) | (block_[5] << 16)) |
                                 (static_cast<std::uint32_t>(block_[6]) << 24);
    if (stored != ref.length) {
      fail_at(ErrorKind::Corrupt, where + " points at a block that holds " + std::to_string(stored) + " bytes");
    }
    if (units == 0 || 9 + static_cast<std::uint64_t>(ref.length) > units * kUnit) {
      fail_at(ErrorKind::Corrupt, where + " does not fit its block of " + std::to_string(units) + " units");
    }
    if (start + units * kUnit > file_.size()) {
      fail_at(ErrorKind::Truncated, "the file of " + std::to_string(file_.size()) + " bytes ends inside " + where);
    }
    if (units > 1) {
      block_.resize(static_cast<std::size_t>(units * kUnit));
      read_bytes(start + kUnit, std::span<std::uint8_t>(block_).subspan(kUnit), where);
    }
    return std::string(reinterpret_cast<const char*>(block_.data()) + 9, ref.length);
  }
  if (type != 3) {
    fail_at(ErrorKind::Corrupt, where + " points at a block of type " + std::to_string(type) + ", not at a sub-allocated block");
  }
  if (slot >= kSlots) fail_at(ErrorKind::Corrupt, where + " names slot " + std::to_string(slot) + " of " + std::to_string(kSlots));
  const std::size_t s = 12 + 5 * static_cast<std::size_t>(slot);
  const std::uint64_t data = static_cast<std::uint64_t>(block_[s]) * 16;
  const std::uint64_t chunks = block_[s + 1];
  if (data == 0 || chunks == 0) fail_at(ErrorKind::Corrupt, where + " names an empty slot");
  if (ref.length > chunks * 16 || ref.length + 16 <= chunks * 16 || data + ref.length > kUnit) {
    fail_at(ErrorKind::Corrupt, where + " does not match its slot (" + std::to_string(chunks) + " chunks of 16 bytes at " +
                                    std::to_string(data) + ")");
  }
  return std::string(reinterpret_cast<const char*>(block_.data()) + data, ref.length);
}

}  // namespace paradox
