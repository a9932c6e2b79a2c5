// Helpers of the table-creation tests: a scratch folder per test, and pxlib as an independent
// reader of the files written.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

extern "C" {
#include <paradox.h>
}

namespace create_test {

// A fresh folder under the system's temporary folder, removed with everything in it.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // The names of the files in the folder, sorted.
  std::vector<std::string> names() const;

 private:
  std::filesystem::path path_;
};

// One Paradox file opened with pxlib. What pxlib reports (errors and warnings) is collected in
// messages() instead of being printed.
class PxFile {
 public:
  explicit PxFile(const std::filesystem::path& file);
  ~PxFile();
  PxFile(const PxFile&) = delete;
  PxFile& operator=(const PxFile&) = delete;

  bool opened() const { return opened_; }
  pxdoc_t* doc() const { return doc_; }
  const std::vector<std::string>& messages() const { return messages_; }

  int file_type() const { return doc_->px_head->px_filetype; }
  int num_fields() const { return PX_get_num_fields(doc_); }
  int num_records() const { return PX_get_num_records(doc_); }
  const pxfield_t& field(int i) const { return *PX_get_field(doc_, i); }

  // Reads this primary index wholly (PX_read_primary_index); true when pxlib succeeds.
  bool read_primary_index();
  // Lets this data file locate its records through `index`, which read_primary_index() has
  // read (PX_add_primary_index); true when pxlib accepts it. `index` must outlive this file.
  bool use_primary_index(PxFile& index);

  // The values of record `recno` (in file order) as pxlib gives them, as text: "<null>" for a
  // null; Alpha, BCD and memo text as is; Bytes and binary blobs in hexadecimal; Number and
  // Money the shortest decimal of the double; Timestamp the milliseconds; the rest the integer.
  // Empty when pxlib cannot read the record.
  std::vector<std::string> record(int recno);

 private:
  static void on_message(pxdoc_t*, int type, const char* msg, void* data);

  pxdoc_t* doc_ = nullptr;
  bool opened_ = false;
  std::vector<std::string> messages_;
};

// Lowercase hexadecimal of bytes.
std::string hex(const std::string& bytes);

}  // namespace create_test
