/*
 * Gives the creation tests a folder that cleans up after itself and a view of the written files
 * through pxlib. A PxFile opens its document at once and gathers pxlib's messages while it is
 * used. To go through a primary index, the .PX is read wholly first and then handed to the data
 * file, whose document refers to it from then on. Records come back as plain text, and the memory
 * pxlib allocated for them is released on the way.
 */
#include "create_support.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <stdexcept>

namespace create_test {

ScratchDir::ScratchDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "pdx-create-XXXXXX").string();
  // mkdtemp replaces the X's in the string itself, so the pattern holds the real name afterwards.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make a scratch folder");
  path_ = pattern;
}

ScratchDir::~ScratchDir() {
  std::error_code ec;
  // The error_code overload reports a failure instead of throwing, as a destructor must not throw.
  std::filesystem::remove_all(path_, ec);
}

std::vector<std::string> ScratchDir::names() const {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(path_)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

void PxFile::on_message(pxdoc_t*, int type, const char* msg, void* data) {
  static_cast<PxFile*>(data)->messages_.push_back(std::to_string(type) + ": " + msg);
}

PxFile::PxFile(const std::filesystem::path& file) {
  // The object's own address goes to pxlib as the callback's data, so the object must stay where
  // it is while the document lives.
  doc_ = PX_new3(&PxFile::on_message, nullptr, nullptr, nullptr, this);
  opened_ = doc_ != nullptr && PX_open_file(doc_, file.c_str()) == 0;
}

PxFile::~PxFile() {
  if (doc_ == nullptr) return;
  // pxlib keeps a copy of every entry's key and does not free it.
  if (doc_->px_head != nullptr && doc_->px_head->px_filetype == pxfFileTypPrimIndex && doc_->px_data != nullptr) {
    auto* entries = static_cast<pxpindex_t*>(doc_->px_data);
    for (int i = 0; i < doc_->px_datalen; ++i) doc_->free(doc_, entries[i].data);
  }
  PX_delete(doc_);
}

bool PxFile::read_primary_index() { return PX_read_primary_index(doc_) == 0; }

bool PxFile::use_primary_index(PxFile& index) {
  // pxlib replaces the block list it made when opening the file without freeing it.
  void* own = doc_->px_pindex == nullptr ? doc_->px_indexdata : nullptr;
  // On failure the old list stays in use and must not be freed. On success it is freed only if
  // pxlib has put another pointer in its place.
  if (PX_add_primary_index(doc_, index.doc_) != 0) return false;
  if (own != nullptr && own != doc_->px_indexdata) doc_->free(doc_, own);
  return true;
}

std::string hex(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

std::vector<std::string> PxFile::record(int recno) {
  pxval_t** values = PX_retrieve_record(doc_, recno);
  if (values == nullptr) return {};
  std::vector<std::string> out;
  for (int i = 0; i < num_fields(); ++i) {
    pxval_t* v = values[i];
    std::string text;
    switch (v->type) {
      case pxfAlpha:
      case pxfBCD:
      case pxfMemoBLOb:
      case pxfFmtMemoBLOb:
      case pxfBytes:
      case pxfBLOb:
      case pxfOLE:
      case pxfGraphic: {
        // Built with an explicit length, so zero bytes inside a value are kept.
        std::string s = v->isnull || v->value.str.val == nullptr ? std::string() : std::string(v->value.str.val, v->value.str.len);
        if (v->type == pxfBytes || v->type == pxfBLOb || v->type == pxfOLE || v->type == pxfGraphic) s = hex(s);
        text = s;
        if (!v->isnull && v->value.str.val != nullptr) doc_->free(doc_, v->value.str.val);
        break;
      }
      case pxfNumber:
      case pxfCurrency: {
        char buf[64];
        // to_chars without a precision gives the shortest text that reads back as the same double,
        // so 0.1 stays "0.1".
        auto r = std::to_chars(buf, buf + sizeof buf, v->value.dval);
        text.assign(buf, r.ptr);
        break;
      }
      case pxfTimestamp:
        text = std::to_string(static_cast<long long>(v->value.dval));
        break;
      default:
        text = std::to_string(v->value.lval);
    }
    // The null flag wins over whatever the switch made of the value.
    out.push_back(v->isnull ? "<null>" : text);
    doc_->free(doc_, v);
  }
  doc_->free(doc_, values);
  return out;
}

}  // namespace create_test
