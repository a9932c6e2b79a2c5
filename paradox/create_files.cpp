#include "paradox/create_files.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "paradox/create_values.h"
#include "paradox/error.h"

namespace paradox {
namespace {

constexpr std::uint8_t kLevel7 = 0x0C;
constexpr std::size_t kTableNameArea = 261;
constexpr std::size_t kHeaderUnit = 0x800;
constexpr int kBlockHeader = 6;
constexpr int kMaxBlocks = 65535;
constexpr int kMaxEntryCount = 32767;

[[noreturn]] void refuse(std::string detail) { throw Error(ErrorKind::Refused, "", std::move(detail)); }

// Little-endian stores into a buffer whose size is fixed beforehand; .at() keeps every store
// inside it.
class Image {
 public:
  explicit Image(std::size_t size) : bytes_(size, 0) {}

  void u8(std::size_t at, unsigned v) { bytes_.at(at) = static_cast<std::uint8_t>(v); }
  void u16(std::size_t at, unsigned v) {
    u8(at, v & 0xFF);
    u8(at + 1, (v >> 8) & 0xFF);
  }
  void i16(std::size_t at, int v) { u16(at, static_cast<unsigned>(v) & 0xFFFF); }
  void u32(std::size_t at, std::uint32_t v) {
    u16(at, v & 0xFFFF);
    u16(at + 2, v >> 16);
  }
  // A short in the sortable form of index entries: big-endian, top bit inverted.
  void sortable16(std::size_t at, unsigned v) {
    v ^= 0x8000;
    u8(at, (v >> 8) & 0xFF);
    u8(at + 1, v & 0xFF);
  }
  // Bytes, then a NUL; returns the offset after the NUL.
  std::size_t cstring(std::size_t at, const std::string& s) {
    bytes(at, s);
    u8(at + s.size(), 0);
    return at + s.size() + 1;
  }
  void bytes(std::size_t at, std::span<const std::uint8_t> b) {
    if (at + b.size() > bytes_.size()) throw std::out_of_range("image store");
    std::copy(b.begin(), b.end(), bytes_.begin() + static_cast<std::ptrdiff_t>(at));
  }
  void bytes(std::size_t at, const std::string& s) {
    bytes(at, std::span(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()));
  }

  std::vector<std::uint8_t> take() { return std::move(bytes_); }

 private:
  std::vector<std::uint8_t> bytes_;
};

std::size_t round_up_header(std::size_t used) { return (used + kHeaderUnit - 1) / kHeaderUnit * kHeaderUnit; }

std::string name_area(const std::string& name) { return name.substr(0, kTableNameArea - 1); }

int record_size_of(const std::vector<FileField>& fields) {
  int size = 0;
  for (const FileField& f : fields) size += new_field_record_bytes(f.type, f.size_byte);
  return size;
}

// The block header at the start of a block: next, previous, offset of the last record.
void put_block_header(Image& img, std::size_t at, int number, int total, int records, int record_size) {
  img.u16(at, number < total ? number + 1 : 0);
  img.u16(at + 2, number > 1 ? number - 1 : 0);
  img.i16(at + 4, (records - 1) * record_size);
}

}  // namespace

int records_per_block(int block_size, int record_size) noexcept {
  return record_size > 0 ? (block_size - kBlockHeader) / record_size : 0;
}

std::uint8_t choose_block_code(int record_size, int min_per_block) noexcept {
  for (std::uint8_t code : {4, 8, 16, 32})
    if (records_per_block(code * 1024, record_size) >= min_per_block) return code;
  return 0;
}

std::vector<std::uint8_t> build_data_file(const DataFileLayout& layout, const FamilyStamp& stamp,
                                          std::span<const std::vector<std::uint8_t>> records) {
  const std::size_t n = layout.fields.size();
  const int record_size = record_size_of(layout.fields);
  const int block_size = layout.block_code * 1024;
  const int per_block = records_per_block(block_size, record_size);
  if (per_block < 1) refuse("records of " + std::to_string(record_size) + " bytes are too large for one block");
  const std::size_t blocks = records.empty() ? 0 : (records.size() + per_block - 1) / per_block;
  if (blocks > kMaxBlocks)
    refuse("the records need " + std::to_string(blocks) + " blocks, more than the format's 65535");

  // The variable part: field info, table-name pointer, field-name pointers, name area, names,
  // field numbers, sort-order name, index name.
  const std::size_t field_info = 0x78;
  const std::size_t name_area_at = field_info + 2 * n + 4 + 4 * n;
  std::size_t names_size = 0;
  for (const FileField& f : layout.fields) names_size += f.name.size() + 1;
  const std::size_t numbers_at = name_area_at + kTableNameArea + names_size;
  const std::size_t sort_at = numbers_at + 2 * n;
  const std::size_t index_name_at = sort_at + stamp.sort_name.size() + 1;
  const std::size_t used = index_name_at + (layout.index_name.empty() ? 0 : layout.index_name.size() + 1);
  const std::size_t header_size = round_up_header(used);

  Image img(header_size + blocks * static_cast<std::size_t>(block_size));
  img.u16(0x00, static_cast<unsigned>(record_size));
  img.u16(0x02, static_cast<unsigned>(header_size));
  img.u8(0x04, layout.file_type);
  img.u8(0x05, layout.block_code);
  img.u32(0x06, static_cast<std::uint32_t>(records.size()));
  img.u16(0x0A, static_cast<unsigned>(blocks));
  img.u16(0x0C, static_cast<unsigned>(blocks));
  img.u16(0x0E, blocks > 0 ? 1 : 0);
  img.u16(0x10, static_cast<unsigned>(blocks));
  img.u16(0x12, layout.sequence);
  img.u8(0x15, static_cast<unsigned>(layout.index_field_number));
  img.u16(0x21, static_cast<unsigned>(n));
  img.u16(0x23, static_cast<unsigned>(layout.key_fields));
  img.u32(0x25, 0xFF00FF00u);  // the real encryption value (none) follows at 0x5C
  img.u8(0x29, stamp.sort_code);
  img.u8(0x2C, layout.index_counter);
  img.u8(0x2D, 2);
  img.u8(0x2E, stamp.change_count);
  img.u8(0x39, kLevel7);
  img.u16(0x3A, static_cast<unsigned>(blocks));
  img.u8(0x3E, 0x1F);
  img.u8(0x3F, 0x0F);
  img.u32(0x49, layout.auto_increment);
  img.u16(0x51, static_cast<unsigned>(used));
  img.u8(0x55, layout.flags);
  img.u8(0x56, 0x20);
  // Data extension.
  img.u16(0x58, 0x0100 + kLevel7);
  img.u16(0x5A, 0x0100 + kLevel7);
  img.u32(0x60, stamp.update_time);
  img.u16(0x64, static_cast<unsigned>(n + 1));
  img.u16(0x66, static_cast<unsigned>(numbers_at - 0x58));
  img.u16(0x68, layout.index_name.empty() ? 0 : static_cast<unsigned>(index_name_at - 0x58));
  img.u16(0x6A, static_cast<unsigned>(stamp.codepage));
  img.u8(0x6C, 1);
  img.u8(0x6D, 1);
  img.u16(0x6E, static_cast<unsigned>(sort_at - 0x58));

  for (std::size_t i = 0; i < n; ++i) {
    img.u8(field_info + 2 * i, layout.fields[i].type);
    img.u8(field_info + 2 * i + 1, layout.fields[i].size_byte);
  }
  img.bytes(name_area_at, name_area(layout.table_name));
  std::size_t at = name_area_at + kTableNameArea;
  for (const FileField& f : layout.fields) at = img.cstring(at, f.name);
  for (std::size_t i = 0; i < n; ++i) img.u16(numbers_at + 2 * i, layout.field_numbers.at(i));
  img.cstring(sort_at, stamp.sort_name);
  if (!layout.index_name.empty()) img.cstring(index_name_at, layout.index_name);

  for (std::size_t b = 0; b < blocks; ++b) {
    const std::size_t first = b * per_block;
    const std::size_t count = std::min<std::size_t>(per_block, records.size() - first);
    const std::size_t block_at = header_size + b * block_size;
    put_block_header(img, block_at, static_cast<int>(b + 1), static_cast<int>(blocks), static_cast<int>(count),
                     record_size);
    for (std::size_t r = 0; r < count; ++r)
      img.bytes(block_at + kBlockHeader + r * record_size, records[first + r]);
  }
  return img.take();
}

std::vector<std::uint8_t> build_index_file(const IndexFileLayout& layout, const FamilyStamp& stamp,
                                           const std::vector<IndexEntry>& leaves) {
  struct Entry {
    const std::vector<std::uint8_t>* key;
    int block;  // in the indexed file (level 1) or, above, the child's position in its level
    long count;
  };
  const std::size_t n = layout.fields.size();
  const int entry_size = record_size_of(layout.fields) + 6;
  const int block_size = layout.block_code * 1024;
  const int per_block = records_per_block(block_size, entry_size);
  if (per_block < 2) refuse("index entries of " + std::to_string(entry_size) + " bytes are too large for one block");

  // levels[0] is level 1; each higher level has one entry per block of the level below.
  std::vector<std::vector<Entry>> levels;
  if (!leaves.empty()) {
    levels.emplace_back();
    for (const IndexEntry& e : leaves) levels[0].push_back({&e.key, e.block, e.count});
    while (static_cast<int>(levels.back().size()) > per_block) {
      std::vector<Entry> up;
      const std::vector<Entry>& below = levels.back();
      for (std::size_t i = 0; i < below.size(); i += per_block) {
        long sum = 0;
        for (std::size_t j = i; j < std::min(below.size(), i + per_block); ++j) sum += below[j].count;
        up.push_back({below[i].key, static_cast<int>(i / per_block), sum});
      }
      levels.push_back(std::move(up));
    }
  }
  // Blocks per level and the first block number of each level: the root is block 1.
  const std::size_t depth = levels.size();
  std::vector<int> level_blocks(depth), level_start(depth);
  int total_blocks = 0;
  std::size_t total_entries = 0;
  for (std::size_t l = depth; l-- > 0;) {
    level_blocks[l] = static_cast<int>((levels[l].size() + per_block - 1) / per_block);
    level_start[l] = total_blocks + 1;
    total_blocks += level_blocks[l];
    total_entries += levels[l].size();
  }
  if (total_blocks > kMaxBlocks) refuse("the index needs more than the format's 65535 blocks");

  const std::size_t used = 0x58 + 2 * n + 4 + kTableNameArea;
  const std::size_t header_size = round_up_header(used);
  Image img(header_size + static_cast<std::size_t>(total_blocks) * block_size);
  img.u16(0x00, static_cast<unsigned>(entry_size));
  img.u16(0x02, static_cast<unsigned>(header_size));
  img.u8(0x04, layout.file_type);
  img.u8(0x05, layout.block_code);
  img.u32(0x06, static_cast<std::uint32_t>(total_entries));
  img.u16(0x0A, static_cast<unsigned>(total_blocks));
  img.u16(0x0C, static_cast<unsigned>(total_blocks));
  img.u16(0x0E, total_blocks > 0 ? 1 : 0);
  img.u16(0x10, static_cast<unsigned>(total_blocks));
  img.u16(0x12, layout.sequence);
  img.u16(0x1E, 1);
  img.u8(0x20, static_cast<unsigned>(depth));
  img.u16(0x21, static_cast<unsigned>(n));
  img.u8(0x29, stamp.sort_code);
  img.u8(0x2C, 1);
  img.u8(0x39, kLevel7);
  img.u16(0x3A, static_cast<unsigned>(total_blocks));
  img.u32(0x49, 2);
  img.u16(0x51, static_cast<unsigned>(used));
  for (std::size_t i = 0; i < n; ++i) {
    img.u8(0x58 + 2 * i, layout.fields[i].type);
    img.u8(0x58 + 2 * i + 1, layout.fields[i].size_byte);
  }
  img.bytes(0x58 + 2 * n + 4, name_area(layout.table_name));

  const int key_size = entry_size - 6;
  for (std::size_t l = depth; l-- > 0;) {
    const std::vector<Entry>& entries = levels[l];
    for (int b = 0; b < level_blocks[l]; ++b) {
      const int number = level_start[l] + b;
      const std::size_t block_at = header_size + static_cast<std::size_t>(number - 1) * block_size;
      const std::size_t first = static_cast<std::size_t>(b) * per_block;
      const std::size_t count = std::min<std::size_t>(per_block, entries.size() - first);
      put_block_header(img, block_at, number, total_blocks, static_cast<int>(count), entry_size);
      for (std::size_t e = 0; e < count; ++e) {
        const Entry& entry = entries[first + e];
        if (entry.count > kMaxEntryCount)
          refuse("an index entry would cover " + std::to_string(entry.count) +
                 " records, more than the format's 32767");
        const std::size_t at = block_at + kBlockHeader + e * entry_size;
        img.bytes(at, std::span(entry.key->data(), static_cast<std::size_t>(key_size)));
        const int child = l == 0 ? entry.block : level_start[l - 1] + entry.block;
        img.sortable16(at + key_size, static_cast<unsigned>(child));
        img.sortable16(at + key_size + 2, static_cast<unsigned>(entry.count));
        img.sortable16(at + key_size + 4, 0);
      }
    }
  }
  return img.take();
}

std::vector<std::uint8_t> build_validity_file(const std::vector<FileField>& fields,
                                              const std::vector<bool>& required,
                                              const FamilyStamp& stamp, const std::string& table_name) {
  constexpr std::size_t kFirstEntry = 0x35, kEntrySize = 0x1C, kFooterName = kTableNameArea;
  const std::size_t n = fields.size();
  std::vector<std::size_t> checked;
  for (std::size_t i = 0; i < n; ++i)
    if (required.at(i)) checked.push_back(i);
  const std::size_t footer = kFirstEntry + checked.size() * kEntrySize;
  std::size_t names_size = 0;
  for (const FileField& f : fields) names_size += f.name.size() + 1;
  const std::size_t end = footer + 2 + 4 + 2 * n + 2 * n + kFooterName + names_size;

  Image img(end);
  img.u8(0x00, stamp.change_count);
  img.u8(0x01, kLevel7);
  img.u8(0x02, static_cast<unsigned>(checked.size()));
  img.u8(0x07, static_cast<unsigned>(n + 1));
  img.u32(0x09, static_cast<std::uint32_t>(footer));
  img.u32(0x0D, 0);  // no referential integrity
  for (std::size_t k = 0; k < checked.size(); ++k) {
    const std::size_t at = kFirstEntry + k * kEntrySize;
    img.u8(at, static_cast<unsigned>(checked[k]));  // index into the footer's field list
    img.u8(at + 2, 1);                               // required
  }
  std::size_t at = footer;
  img.u16(at, static_cast<unsigned>(n));
  at += 2 + 4;
  for (std::size_t i = 0; i < n; ++i, at += 2) img.u16(at, static_cast<unsigned>(i + 1));
  for (const FileField& f : fields) {
    img.u8(at++, f.type);
    img.u8(at++, f.size_byte);
  }
  img.bytes(at, table_name.substr(0, kFooterName - 1));
  at += kFooterName;
  for (const FileField& f : fields) at = img.cstring(at, f.name);
  return img.take();
}

}  // namespace paradox
