// The blob file (.MB) of a table: the values of memo, formatted-memo, binary, OLE and graphic
// fields that do not fit in the record's leader.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "paradox/error.h"
#include "paradox/field_value.h"
#include "paradox/header.h"
#include "paradox/source_file.h"

namespace paradox {

// The .MB beside a data file: same name, extension .MB in any letter case. Empty when there
// is none.
std::filesystem::path find_blob_file(const std::filesystem::path& db_file);

// The same among the entries of a folder listed before (the folder of `db_file`), without
// looking at the folder again: a run over many tables lists it once.
struct FolderSnapshot;
std::filesystem::path find_blob_file(const FolderSnapshot& folder, const std::filesystem::path& db_file);

class BlobFile {
 public:
  // Opens `mb` of `table`. The .MB of an encrypted table is scrambled too, in a way this
  // reader does not know: read() refuses its values as Unsupported. Throws Error naming the
  // file: NotFound, Io (also for no regular file).
  BlobFile(const std::filesystem::path& mb, const TableHeader& table);
  // Over a whole .MB held in memory; `bytes` must outlive this object.
  BlobFile(std::span<const std::uint8_t> bytes, const std::string& name, const TableHeader& table);

  // The value `ref` points at, `ref.length` bytes: from a block of its own (slot 0xFF) or a
  // slot of a sub-allocated block. Throws Error naming this file, with the offset, when the
  // reference points outside the file or at a block or slot that does not hold a value of
  // that length (Corrupt), when the file ends inside it (Truncated), or reading fails (Io).
  std::string read(const BlobReference& ref);

  const std::string& name() const noexcept { return file_.name(); }

 private:
  void read_bytes(std::uint64_t at, std::span<std::uint8_t> into, const std::string& what);
  [[noreturn]] void fail_at(ErrorKind kind, const std::string& detail) const;

  detail::SourceFile file_;
  bool encrypted_ = false;
  std::vector<std::uint8_t> block_;
};

}  // namespace paradox
