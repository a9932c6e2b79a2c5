/*
 * Builds the files of a new Paradox table in memory, then places them in a folder as one unit.
 * create_table checks the name, lets TableBuilder validate the definition and produce the bytes,
 * and only then takes the folder lock and writes to the disk. TableBuilder works in stages that
 * share its members: layout gives field offsets, encoding gives records, ordering gives each
 * record's placement, and the index builders read all three. The .DB comes last in the plan and on
 * disk, so its presence marks a finished table. Companion files found without it are refused or,
 * if the caller allows, removed.
 */
#include "paradox/create_table.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>
#include <numeric>
#include <system_error>

#include "paradox/atomic_file.h"
#include "paradox/create_files.h"
#include "paradox/create_values.h"
#include "paradox/error.h"

namespace paradox {
namespace {

// The messages in name_problem and check_definition spell these three limits out as text, so
// changing a value here means changing its message as well.
constexpr std::size_t kMaxFields = 255;
constexpr std::size_t kMaxNameBytes = 25;
constexpr std::size_t kMaxSecondary = 10;

// The lookup ignores ASCII case, but the spelling kept here is the one that reaches the files: a
// request for "ASCII" is stored as "ascii".
struct SortOrderName {
  const char* name;
  std::uint8_t code;
};
// Sort-order names and the codes stored beside them at 0x29, as real tables carry them.
constexpr SortOrderName kSortOrders[] = {
    {"ascii", 0x00},    {"ANSII850", 0x11}, {"ANSIINTL", 0x62}, {"DBWINUS0", 0x4C}, {"DBWINWE0", 0x40},
    {"intl850", 0x54},  {"nordan40", 0xE6}, {"cyrr", 0xC0},     {"china", 0x03},    {"BLROM800", 0x14},
};

bool is_blob(std::uint8_t type) { return type >= 0x0C && type <= 0x10; }

// Fields an index may be built on: everything but blobs and Bytes.
bool is_keyable(std::uint8_t type) { return !is_blob(type) && type != 0x18; }

// Folds with a fixed code page of 0, so matching sort-order names and file names does not depend
// on the code page of the table being made.
std::uint8_t ascii_upper(char c) { return fold_case_byte(static_cast<std::uint8_t>(c), 0); }

bool same_ignoring_ascii_case(std::string_view a, std::string_view b) {
  // The sizes must be compared first: this form of std::equal reads as many characters from b as a
  // has, and would run past the end of a shorter b.
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return ascii_upper(x) == ascii_upper(y); });
}

// Works byte by byte and keeps the length. Names are compared in this form only; the files get the
// name as the caller wrote it.
std::string folded(const std::string& s, int codepage) {
  std::string out = s;
  for (char& c : out) c = static_cast<char>(fold_case_byte(static_cast<std::uint8_t>(c), codepage));
  return out;
}

// `i` is 0-based and must be a valid index; the label counts from 1, so index 0 reads as field 1.
std::string field_label(const NewTable& t, int i) {
  return "field " + std::to_string(i + 1) + " \"" + t.fields[static_cast<std::size_t>(i)].name + "\"";
}

// Why a field's type and size byte are not valid, or "" when they are.
std::string field_type_problem(const NewField& f) {
  const unsigned s = f.size_byte;
  // For types whose size byte has just one legal value. The message gives both the expected and
  // the actual number.
  auto fixed = [&](unsigned size, const char* type) -> std::string {
    return s == size ? "" : std::string(type) + " needs size byte " + std::to_string(size) + ", not " + std::to_string(s);
  };
  switch (f.type) {
    // Only 0 has to be caught here, because a size byte cannot exceed 255 anyway.
    case 0x01: return s >= 1 ? "" : "an Alpha field needs a length of 1..255";
    case 0x02: return fixed(4, "a Date field");
    case 0x03: return fixed(2, "a Short field");
    case 0x04: return fixed(4, "a Long field");
    case 0x05: return fixed(8, "a Money field");
    case 0x06: return fixed(8, "a Number field");
    case 0x09: return fixed(1, "a Logical field");
    case 0x14: return fixed(4, "a Time field");
    case 0x15: return fixed(8, "a Timestamp field");
    case 0x16: return fixed(4, "an Autoincrement field");
    case 0x17: return s <= 32 ? "" : "a BCD field has 0..32 decimals, not " + std::to_string(s);
    case 0x18: return s >= 1 ? "" : "a Bytes field needs a length of 1..255";
    // Blob size bytes count 10 bytes on top of the leader, so a leader of 40 bytes is given as 50.
    // A Memo needs at least one leader byte and so starts at 11, while the other blob types may
    // have none and start at 10.
    case 0x0C:
      return s >= 11 && s <= 250 ? "" : "a Memo field needs a leader of 1..240 bytes (size byte 11..250), not size byte " + std::to_string(s);
    case 0x0D:
    case 0x0E:
    case 0x0F:
    case 0x10:
      return s >= 10 && s <= 250 ? "" : "a blob field needs a leader of 0..240 bytes (size byte 10..250), not size byte " + std::to_string(s);
    default: return "type code " + std::to_string(f.type) + " is no Paradox field type";
  }
}

// Why a name holds a control character (a NUL, a line end, ...), naming the first and its
// place, or "" when it holds none.
std::string control_character_problem(std::string_view name) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (std::size_t i = 0; i < name.size(); ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    // Positions in the messages count from 1: a NUL as the third character is reported at byte 3.
    if (c == 0) return "the name holds a NUL byte at byte " + std::to_string(i + 1);
    // Bytes from 0x80 up pass, since they can be letters in the table's code page. The two
    // hexadecimal digits come from the high and low half of the byte, so a line feed is shown as
    // 0x0A.
    if (c < 0x20 || c == 0x7F)
      return std::string("the name holds the control character 0x") + kHex[c >> 4] + kHex[c & 0x0F] + " at byte " +
             std::to_string(i + 1);
  }
  return "";
}

std::string name_problem(const std::string& name) {
  if (name.empty()) return "the name is empty";
  if (name.size() > kMaxNameBytes) return "the name is longer than 25 bytes";
  return control_character_problem(name);
}

// The checks that need no records; throws Refused naming `db_file`.
void check_definition(const NewTable& t, const std::string& db_file) {
  // Throws at the first problem found, so each check below may rely on the ones before it.
  auto refuse = [&](const std::string& detail) { throw Error(ErrorKind::Refused, db_file, detail); };
  if (t.fields.empty() || t.fields.size() > kMaxFields)
    refuse("a table has 1..255 fields, not " + std::to_string(t.fields.size()));
  // Has to precede the name comparisons below, which fold case with this code page.
  if (t.codepage < 1 || t.codepage > 65535) refuse("code page " + std::to_string(t.codepage) + " is not valid");
  const int n = static_cast<int>(t.fields.size());
  for (int i = 0; i < n; ++i) {
    const NewField& f = t.fields[static_cast<std::size_t>(i)];
    if (std::string p = name_problem(f.name); !p.empty()) refuse(field_label(t, i) + ": " + p);
    if (std::string p = field_type_problem(f); !p.empty()) refuse(field_label(t, i) + ": " + p);
    // Comparing with the earlier fields only is enough to meet every pair once. Names that fold to
    // the same bytes count as equal. The cost is quadratic, but at most 255 fields get this far.
    for (int j = 0; j < i; ++j)
      if (folded(t.fields[static_cast<std::size_t>(j)].name, t.codepage) == folded(f.name, t.codepage))
        refuse(field_label(t, i) + " has the same name as " + field_label(t, j));
  }
  if (t.key_fields < 0 || t.key_fields > n)
    refuse("the key has " + std::to_string(t.key_fields) + " fields, the table " + std::to_string(n));
  // Key fields are the first key_fields fields of the table; there is no separate list. The range
  // check above keeps this loop inside the field list.
  for (int i = 0; i < t.key_fields; ++i)
    if (!is_keyable(t.fields[static_cast<std::size_t>(i)].type))
      refuse(field_label(t, i) + " cannot be a key field: blob and Bytes fields cannot be keyed");
  if (std::none_of(std::begin(kSortOrders), std::end(kSortOrders),
                   [&](const SortOrderName& s) { return same_ignoring_ascii_case(s.name, t.sort_order); }))
    refuse("the sort order \"" + t.sort_order + "\" is not known");
  if (t.secondary.size() > kMaxSecondary)
    refuse("a table has at most 10 secondary indexes here, not " + std::to_string(t.secondary.size()));
  for (std::size_t k = 0; k < t.secondary.size(); ++k) {
    const NewIndex& x = t.secondary[k];
    const std::string label = "index \"" + x.name + "\"";
    if (std::string p = name_problem(x.name); !p.empty()) refuse("secondary index " + std::to_string(k + 1) + ": " + p);
    for (std::size_t j = 0; j < k; ++j)
      if (folded(t.secondary[j].name, t.codepage) == folded(x.name, t.codepage))
        refuse(label + " has the same name as another index");
    if (x.fields.empty()) refuse(label + " has no fields");
    // An index field is a 0-based index into the table's fields. The range test must come first,
    // because the type test and the label both use the number to look up the field.
    for (std::size_t a = 0; a < x.fields.size(); ++a) {
      const int f = x.fields[a];
      if (f < 0 || f >= n)
        refuse(label + ": field index " + std::to_string(f) + " is outside the table's " + std::to_string(n) + " fields");
      if (!is_keyable(t.fields[static_cast<std::size_t>(f)].type))
        refuse(label + ": " + field_label(t, f) + " cannot be indexed: blob and Bytes fields cannot be indexed");
      // Searches only the positions before `a`, so a repeated field is reported at its second
      // appearance.
      if (std::find(x.fields.begin(), x.fields.begin() + static_cast<std::ptrdiff_t>(a), f) !=
          x.fields.begin() + static_cast<std::ptrdiff_t>(a))
        refuse(label + " names " + field_label(t, f) + " twice");
    }
  }
  // encode_records looks up a value for every field of every record without a bounds check, and
  // depends on this test.
  for (std::size_t r = 0; r < t.records.size(); ++r)
    if (t.records[r].size() != t.fields.size())
      refuse("record " + std::to_string(r + 1) + " has " + std::to_string(t.records[r].size()) + " values for " +
             std::to_string(n) + " fields");
}

// Sets `canonical` to the table's own spelling. For an unknown name it returns 0 and leaves
// `canonical` alone; 0 is also the code of "ascii", so the result cannot signal failure.
// check_definition has refused unknown names before this is called.
std::uint8_t sort_code_of(const std::string& name, std::string& canonical) {
  for (const SortOrderName& s : kSortOrders)
    if (same_ignoring_ascii_case(s.name, name)) {
      canonical = s.name;
      return s.code;
    }
  return 0;
}

// The current local time in the packed form (date in the high word, time in the low word).
std::uint32_t packed_now() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  // tm_year counts from 1900 and the packed year from 1980, so an earlier clock would give a
  // negative year; it yields 0 instead, as does a failed conversion.
  if (localtime_r(&now, &tm) == nullptr || tm.tm_year < 80) return 0;
  // Year in the bits from 9 up, month (1..12) in bits 5..8, day in bits 0..4.
  const std::uint32_t date = static_cast<std::uint32_t>((tm.tm_year - 80) << 9 | (tm.tm_mon + 1) << 5 | tm.tm_mday);
  // Hours from bit 11, minutes from bit 5, and seconds halved to fit five bits: 13:45:30 becomes
  // 0x6DAF. Odd seconds are rounded down.
  const std::uint32_t time = static_cast<std::uint32_t>(tm.tm_hour << 11 | tm.tm_min << 5 | tm.tm_sec / 2);
  return date << 16 | time;
}

// Sortable Short/Long bytes of the values the index tables append.
std::vector<std::uint8_t> sortable(std::uint32_t value, int bytes) {
  std::vector<std::uint8_t> out(static_cast<std::size_t>(bytes));
  // Flipping the top bit and storing the high byte first makes plain byte comparison follow signed
  // numeric order. The value 5 in two bytes becomes 0x8005, stored as 80 05; 1 in four bytes
  // becomes 80 00 00 01.
  value ^= 1u << (bytes * 8 - 1);
  for (int i = 0; i < bytes; ++i) out[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> ((bytes - 1 - i) * 8));
  return out;
}

// Drops the `required` flag, which goes into the .VAL only.
FileField file_field(const NewField& f) { return {f.type, f.size_byte, f.name}; }

// Where a record of the table ended up.
struct Placement {
  int block = 0;      // 1-based
  int slot = 0;       // 0-based position inside the block
  int ordinal = 0;    // 1-based position in table order
};

// The finished content of one file; write_files places the files in the order of the list.
struct PlannedFile {
  std::filesystem::path path;
  std::vector<std::uint8_t> bytes;
};

// Holds the state of one table while its files are computed. plan() can be run only once per
// object, because layout_fields and encode_records append to the members. The NewTable is held by
// reference and must outlive the builder.
class TableBuilder {
 public:
  TableBuilder(const std::filesystem::path& dir, const std::string& base, const NewTable& t)
      : dir_(dir), base_(base), t_(t), db_file_((dir / (base + ".DB")).string()) {}

  // Everything but the disk: the checks, then every file's bytes in the order to write them,
  // the .DB last.
  std::vector<PlannedFile> plan() {
    // Must come first: the stages below index fields, records and sort orders without checking
    // them again.
    check_definition(t_, db_file_);
    stamp_.codepage = t_.codepage;
    stamp_.sort_code = sort_code_of(t_.sort_order, stamp_.sort_name);
    stamp_.change_count = 1;
    stamp_.update_time = packed_now();
    // These three stages depend on each other in this order. Encoding needs the offsets and the
    // record size, and ordering needs the encoded bytes, the key size and the records per block.
    layout_fields();
    encode_records();
    order_records();

    std::vector<PlannedFile> files;
    if (t_.key_fields > 0) files.push_back({dir_ / (base_ + ".PX"), primary_index()});
    // A table without a required field gets no .VAL at all.
    if (std::any_of(t_.fields.begin(), t_.fields.end(), [](const NewField& f) { return f.required; }))
      files.push_back({dir_ / (base_ + ".VAL"), validity()});
    for (std::size_t k = 0; k < t_.secondary.size(); ++k) {
      auto [x, y] = secondary_index(k);
      files.push_back({dir_ / (base_ + ".XG" + std::to_string(k)), std::move(x)});
      files.push_back({dir_ / (base_ + ".YG" + std::to_string(k)), std::move(y)});
    }
    // data_file could be built earlier, but write_files follows this order, and the .DB has to be
    // placed after all its companions.
    files.push_back({dir_ / (base_ + ".DB"), data_file()});
    return files;
  }

 private:
  // Being marked noreturn lets functions with a result end in a catch block that calls this.
  [[noreturn]] void refuse(const std::string& detail) const { throw Error(ErrorKind::Refused, db_file_, detail); }

  // Record size, block size and the byte offset of every field.
  void layout_fields() {
    for (const NewField& f : t_.fields) {
      // The offset is the sum of the widths before the field: widths 4, 10 and 2 give offsets 0, 4
      // and 14 and a record size of 16.
      offsets_.push_back(record_size_);
      record_size_ += new_field_record_bytes(f.type, f.size_byte);
    }
    // The key fields come first in the record, so the key is simply its first key_size_ bytes.
    // Sorting, the primary index and the secondary indexes all rely on that.
    for (int i = 0; i < t_.key_fields; ++i) key_size_ += width(i);
    // One record per block is enough for a data file. A code other than 0 also means that
    // per_block_ is at least 1, which order_records needs as it divides by it.
    block_code_ = choose_block_code(record_size_, 1);
    if (block_code_ == 0) refuse("a record of " + std::to_string(record_size_) + " bytes does not fit in a block of 32 KiB");
    per_block_ = records_per_block(block_code_ * 1024, record_size_);
  }

  // Uses the same function as layout_fields, so that widths and offsets agree.
  int width(int field) const {
    const NewField& f = t_.fields[static_cast<std::size_t>(field)];
    return new_field_record_bytes(f.type, f.size_byte);
  }

  void encode_records() {
    for (std::size_t r = 0; r < t_.records.size(); ++r) {
      std::vector<std::uint8_t> bytes(static_cast<std::size_t>(record_size_));
      for (std::size_t i = 0; i < t_.fields.size(); ++i) {
        const NewField& f = t_.fields[i];
        const std::optional<std::string>& text = t_.records[r][i];
        try {
          // A missing value is encoded like an empty text. The target span covers exactly this
          // field's bytes within the record.
          encode_new_value(f.type, f.size_byte, text ? *text : std::string(),
                           std::span(bytes).subspan(static_cast<std::size_t>(offsets_[i]),
                                                    static_cast<std::size_t>(width(static_cast<int>(i)))));
        } catch (const Error& e) {
          // The error from the encoder concerns only a value; this adds the record and field, both
          // counted from 1, and names the .DB as the file.
          refuse("record " + std::to_string(r + 1) + ", " + field_label(t_, static_cast<int>(i)) + ": " + e.detail());
        }
        // Tracks the highest Autoincrement value given, which the .DB header stores. Blank values
        // are left out because their bytes are no number to count: four zero bytes, for one, would
        // decode to 0x80000000.
        if (f.type == 0x16 && text && !text->empty()) {
          const std::size_t at = static_cast<std::size_t>(offsets_[i]);
          // Undoes the sortable form, high byte first with the top bit flipped: 80 00 00 07 gives
          // 7.
          const std::uint32_t v = (std::uint32_t{bytes[at]} << 24 | std::uint32_t{bytes[at + 1]} << 16 |
                                   std::uint32_t{bytes[at + 2]} << 8 | bytes[at + 3]) ^ 0x80000000u;
          auto_increment_ = std::max(auto_increment_, v);
        }
      }
      records_.push_back(std::move(bytes));
    }
  }

  // Keyed tables: records in key order, no two with the same key.
  void order_records() {
    // Only indexes are sorted and records_ stays in the order given, so error messages can name a
    // record by the caller's numbering. An unkeyed table keeps the identity order.
    order_.resize(records_.size());
    std::iota(order_.begin(), order_.end(), std::size_t{0});
    if (t_.key_fields > 0) {
      const auto key = static_cast<std::size_t>(key_size_);
      auto less = [&](std::size_t a, std::size_t b) {
        // Comparing raw bytes is enough because key fields are encoded so that byte order is value
        // order. Case is not folded: keys that differ only in case are different keys.
        return std::memcmp(records_[a].data(), records_[b].data(), key) < 0;
      };
      std::stable_sort(order_.begin(), order_.end(), less);
      // After sorting, equal keys are neighbours, so one pass over adjacent pairs finds any
      // duplicate.
      for (std::size_t k = 1; k < order_.size(); ++k)
        if (std::memcmp(records_[order_[k - 1]].data(), records_[order_[k]].data(), key) == 0)
          refuse("records " + std::to_string(std::min(order_[k - 1], order_[k]) + 1) + " and " +
                 std::to_string(std::max(order_[k - 1], order_[k]) + 1) + " have the same primary key");
    }
    placement_.resize(records_.size());
    // Works out where build_data_file will put each record, given that it fills every block but
    // the last. With 3 records per block, the fifth in table order (k = 4) gets block 2, slot 1,
    // ordinal 5. The result is stored under the record's original index, which is how
    // secondary_index looks it up.
    for (std::size_t k = 0; k < order_.size(); ++k)
      placement_[order_[k]] = {static_cast<int>(k) / per_block_ + 1, static_cast<int>(k) % per_block_,
                               static_cast<int>(k) + 1};
  }

  // Copies the records, since records_ must stay intact for the other files.
  std::vector<std::vector<std::uint8_t>> ordered_records() const {
    std::vector<std::vector<std::uint8_t>> out;
    out.reserve(order_.size());
    for (std::size_t r : order_) out.push_back(records_[r]);
    return out;
  }

  std::vector<std::uint8_t> data_file() const {
    DataFileLayout layout;
    layout.file_type = t_.key_fields > 0 ? 0 : 2;
    layout.block_code = block_code_;
    for (const NewField& f : t_.fields) layout.fields.push_back(file_field(f));
    layout.key_fields = t_.key_fields;
    // The table's own fields are numbered 1, 2, 3 and so on; index tables number theirs
    // differently, see secondary_index.
    for (std::size_t i = 0; i < t_.fields.size(); ++i) layout.field_numbers.push_back(static_cast<std::uint16_t>(i + 1));
    layout.table_name = base_ + ".DB";
    layout.sequence = 1;
    layout.auto_increment = auto_increment_;
    const auto rows = ordered_records();
    return build_data_file(layout, stamp_, rows);
  }

  // One level-1 entry per block of an indexed file: its first record's key.
  static std::vector<IndexEntry> block_entries(const std::vector<std::vector<std::uint8_t>>& rows, int per_block,
                                               std::size_t key_size) {
    std::vector<IndexEntry> entries;
    // Must cut the rows exactly where build_data_file does, or the entries would point at the
    // wrong blocks. Seven rows at 3 per block give blocks 1, 2 and 3 with counts 3, 3 and 1. The
    // key has to be the first key_size bytes of a row. No rows give no entries, and so an index of
    // just a header.
    for (std::size_t first = 0; first < rows.size(); first += static_cast<std::size_t>(per_block)) {
      const std::size_t count = std::min(rows.size() - first, static_cast<std::size_t>(per_block));
      entries.push_back({std::vector<std::uint8_t>(rows[first].begin(), rows[first].begin() + static_cast<std::ptrdiff_t>(key_size)),
                         static_cast<int>(first / static_cast<std::size_t>(per_block)) + 1, static_cast<int>(count)});
    }
    return entries;
  }

  std::vector<std::uint8_t> build_index(std::uint8_t file_type, std::vector<FileField> fields, const std::string& name,
                                        std::uint16_t sequence, const std::vector<IndexEntry>& entries) const {
    IndexFileLayout layout;
    layout.file_type = file_type;
    int key = 0;
    for (const FileField& f : fields) key += new_field_record_bytes(f.type, f.size_byte);
    // Each entry is the key plus 6 bytes for the block number, the record count and a 0. At least
    // two entries must fit in a block: with one, each level would have as many blocks as the one
    // below and the tree would never narrow to a single root.
    layout.block_code = choose_block_code(key + 6, 2);
    if (layout.block_code == 0) refuse("the key of " + name + " is too long for an index block");
    layout.fields = std::move(fields);
    layout.table_name = name;
    layout.sequence = sequence;
    try {
      return build_index_file(layout, stamp_, entries);
    } catch (const Error& e) {
      // build_index_file reports its limits without a file name, so the index's name is added here
      // and the error is raised again against the .DB.
      refuse(name + ": " + e.detail());
    }
  }

  std::vector<std::uint8_t> primary_index() const {
    std::vector<FileField> keys;
    for (int i = 0; i < t_.key_fields; ++i) keys.push_back(file_field(t_.fields[static_cast<std::size_t>(i)]));
    // Uses the table order and block capacity of the data file, so that the entries match the
    // blocks of the .DB. The sequence number 2 follows the 1 of the .DB.
    return build_index(1, std::move(keys), base_ + ".PX", 2,
                       block_entries(ordered_records(), per_block_, static_cast<std::size_t>(key_size_)));
  }

  // Passes every field, not just the required ones, because the footer names them all. The two
  // vectors run in parallel.
  std::vector<std::uint8_t> validity() const {
    std::vector<FileField> fields;
    std::vector<bool> required;
    for (const NewField& f : t_.fields) {
      fields.push_back(file_field(f));
      required.push_back(f.required);
    }
    return build_validity_file(fields, required, stamp_, base_ + ".DB");
  }

  // The index table .XGk and its own index .YGk.
  std::pair<std::vector<std::uint8_t>, std::vector<std::uint8_t>> secondary_index(std::size_t k) const {
    const NewIndex& x = t_.secondary[k];
    const std::string x_name = base_ + ".XG" + std::to_string(k);
    const bool keyed = t_.key_fields > 0;
    const std::size_t m = x.fields.size();

    DataFileLayout layout;
    layout.file_type = keyed ? 8 : 6;
    for (int f : x.fields) layout.fields.push_back(file_field(t_.fields[static_cast<std::size_t>(f)]));
    // In a keyed table the primary key finds the record and the block number is only carried
    // along, so the file's key is every field but "Blk Num". An unkeyed table has nothing but
    // position to go by: ordinal, block and byte offset, with all but the offset in the key. The
    // row bytes assembled below must follow this same field order.
    if (keyed) {
      for (int i = 0; i < t_.key_fields; ++i) layout.fields.push_back(file_field(t_.fields[static_cast<std::size_t>(i)]));
      layout.fields.push_back({0x03, 2, "Blk Num"});
      layout.key_fields = static_cast<int>(m) + t_.key_fields;
    } else {
      layout.fields.push_back({0x04, 4, "Tup No"});
      layout.fields.push_back({0x03, 2, "Blk Num"});
      layout.fields.push_back({0x03, 2, "Tup Offset"});
      layout.key_fields = static_cast<int>(m) + 2;
    }
    for (std::size_t i = 0; i < layout.fields.size(); ++i) {
      // Index fields carry their number in the table, the fields after them their position in this
      // file. For a descending index on the table's third field alone, the first number is 0x8003
      // and the next is 2.
      std::uint16_t number = i < m ? static_cast<std::uint16_t>(x.fields[i] + 1) : static_cast<std::uint16_t>(i + 1);
      if (i < m && x.descending) number |= 0x8000;
      layout.field_numbers.push_back(number);
    }
    layout.index_field_number = x.fields[0] + 1;
    // The three options use separate bits and combine freely: unique and descending together give
    // 0x30.
    layout.flags = static_cast<std::uint8_t>((x.case_insensitive ? 0x01 : 0) | (x.descending ? 0x10 : 0) | (x.unique ? 0x20 : 0));
    layout.index_name = x.name;
    layout.table_name = x_name;
    // The .DB has 1 and the .PX 2, so index k takes 3 + 2k for its .XG and 4 + 2k for its .YG: 3
    // and 4 for the first, 5 and 6 for the second. For an unkeyed table the 2 stays unused.
    layout.sequence = static_cast<std::uint16_t>(3 + 2 * k);
    layout.index_counter = 0xFF;
    int x_record_size = 0;
    for (const FileField& f : layout.fields) x_record_size += new_field_record_bytes(f.type, f.size_byte);
    layout.block_code = choose_block_code(x_record_size, 1);
    if (layout.block_code == 0) refuse(x_name + ": the index record is too long for a block");
    // Passed on to block_entries below; it must come from the same block and record size that
    // build_data_file works with.
    const int x_per_block = records_per_block(layout.block_code * 1024, x_record_size);

    // One index record per table record: the index fields, then what finds the record.
    struct Row {
      std::vector<std::uint8_t> bytes;
      // The record's index in the order given, kept through sorting so that a duplicate can be
      // reported by its original number.
      std::size_t record;
    };
    std::vector<Row> rows;
    for (std::size_t r = 0; r < records_.size(); ++r) {
      const std::vector<std::uint8_t>& rec = records_[r];
      const Placement& p = placement_[r];
      std::vector<std::uint8_t> row;
      for (int f : x.fields)
        row.insert(row.end(), rec.begin() + offsets_[static_cast<std::size_t>(f)],
                   rec.begin() + offsets_[static_cast<std::size_t>(f)] + width(f));
      if (keyed) {
        // The whole primary key is the start of the record, so one copy covers all key fields.
        row.insert(row.end(), rec.begin(), rec.begin() + key_size_);
        for (std::uint8_t b : sortable(static_cast<std::uint32_t>(p.block), 2)) row.push_back(b);
      } else {
        for (std::uint8_t b : sortable(static_cast<std::uint32_t>(p.ordinal), 4)) row.push_back(b);
        for (std::uint8_t b : sortable(static_cast<std::uint32_t>(p.block), 2)) row.push_back(b);
        // The offset is in bytes from the first record of the block: slot 2 with records of 100
        // bytes is 200, stored as 80 C8.
        for (std::uint8_t b : sortable(static_cast<std::uint32_t>(p.slot * record_size_), 2)) row.push_back(b);
      }
      rows.push_back({std::move(row), r});
    }

    // Index fields compare as the index says (case folded, descending); the rest of the
    // record, which makes every row distinct, ascending byte by byte.
    std::vector<int> widths;
    for (int f : x.fields) widths.push_back(width(f));
    // Compares two rows field by field over the index fields only. Both sorting and the uniqueness
    // check use it, so they agree on what counts as equal.
    auto compare_index_fields = [&](const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
      std::size_t at = 0;
      for (std::size_t i = 0; i < m; ++i) {
        // Only Alpha bytes may be folded. In a number or date, a byte that happens to equal a
        // letter would be changed and the order broken.
        const bool fold = x.case_insensitive && t_.fields[static_cast<std::size_t>(x.fields[i])].type == 0x01;
        int c = 0;
        for (int j = 0; j < widths[i] && c == 0; ++j) {
          std::uint8_t p = a[at + static_cast<std::size_t>(j)], q = b[at + static_cast<std::size_t>(j)];
          if (fold) {
            p = fold_case_byte(p, t_.codepage);
            q = fold_case_byte(q, t_.codepage);
          }
          // Bytes are compared unsigned, giving -1, 0 or 1; the inner loop stops at the first
          // difference.
          c = (p > q) - (p < q);
        }
        // Descending reverses just the index fields. Rows equal in all of them are still ordered
        // ascending by the locator that follows.
        if (c != 0) return x.descending ? -c : c;
        at += static_cast<std::size_t>(widths[i]);
      }
      return 0;
    };
    const std::size_t index_bytes = static_cast<std::size_t>(std::accumulate(widths.begin(), widths.end(), 0));
    std::stable_sort(rows.begin(), rows.end(), [&](const Row& a, const Row& b) {
      if (int c = compare_index_fields(a.bytes, b.bytes); c != 0) return c < 0;
      return std::lexicographical_compare(a.bytes.begin() + static_cast<std::ptrdiff_t>(index_bytes), a.bytes.end(),
                                          b.bytes.begin() + static_cast<std::ptrdiff_t>(index_bytes), b.bytes.end());
    });
    // Compares the index fields only, so in a case-insensitive index "abc" and "ABC" count as
    // duplicates. The locator decides the order among equal rows, not the order given, hence the
    // min and max to name the lower record first.
    if (x.unique)
      for (std::size_t i = 1; i < rows.size(); ++i)
        if (compare_index_fields(rows[i - 1].bytes, rows[i].bytes) == 0)
          refuse("records " + std::to_string(std::min(rows[i - 1].record, rows[i].record) + 1) + " and " +
                 std::to_string(std::max(rows[i - 1].record, rows[i].record) + 1) +
                 " have the same value in the unique index \"" + x.name + "\"");

    std::vector<std::vector<std::uint8_t>> x_records;
    // Moves the bytes out, so `rows` must not be read after this loop. x_records is used twice:
    // for the .XG itself and for the entries of the .YG.
    for (Row& row : rows) x_records.push_back(std::move(row.bytes));
    std::vector<std::uint8_t> x_file;
    try {
      x_file = build_data_file(layout, stamp_, x_records);
    } catch (const Error& e) {
      refuse(x_name + ": " + e.detail());
    }

    // The index of the index table: over its own key (all its fields but the last).
    std::vector<FileField> y_fields(layout.fields.begin(), layout.fields.begin() + layout.key_fields);
    // The key fields are the first fields of the row, so their total width is the prefix length
    // block_entries cuts from each block's first row.
    std::size_t y_key = 0;
    for (const FileField& f : y_fields) y_key += static_cast<std::size_t>(new_field_record_bytes(f.type, f.size_byte));
    std::vector<std::uint8_t> y_file =
        build_index(7, std::move(y_fields), base_ + ".YG" + std::to_string(k), static_cast<std::uint16_t>(4 + 2 * k),
                    block_entries(x_records, x_per_block, y_key));
    return {std::move(x_file), std::move(y_file)};
  }

  std::filesystem::path dir_;
  std::string base_;
  const NewTable& t_;
  std::string db_file_;
  FamilyStamp stamp_;
  std::vector<int> offsets_;
  int record_size_ = 0;
  int key_size_ = 0;
  std::uint8_t block_code_ = 0;
  int per_block_ = 0;
  std::uint32_t auto_increment_ = 0;
  std::vector<std::vector<std::uint8_t>> records_;  // in the order given
  std::vector<std::size_t> order_;                  // table order: indexes into records_
  std::vector<Placement> placement_;                // per record as given
};

// True for the extensions of a table's files: DB, PX, VAL, MB, Xnn, Ynn (hexadecimal),
// XGn, YGn (decimal), in any letter case.
bool is_table_extension(std::string_view ext) {
  // `rest` below is a view into this string, which therefore has to live until the function
  // returns.
  std::string e;
  for (char c : ext) e.push_back(static_cast<char>(ascii_upper(c)));
  if (e == "DB" || e == "PX" || e == "VAL" || e == "MB") return true;
  if (e.size() < 2 || (e[0] != 'X' && e[0] != 'Y')) return false;
  auto all = [](std::string_view s, auto pred) { return !s.empty() && std::all_of(s.begin(), s.end(), pred); };
  const std::string_view rest = std::string_view(e).substr(1);
  // G is no hexadecimal digit, so "XG0" fails here and is matched by the next line, while "X05" is
  // accepted here. "X5" and "XG" match neither.
  if (rest.size() == 2 && all(rest, [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; })) return true;
  return rest.size() >= 2 && rest[0] == 'G' && all(rest.substr(1), [](char c) { return c >= '0' && c <= '9'; });
}

// Holds an exclusive lock (flock) on a folder while a table is made in it, so that two runs
// making tables in one folder never take each other's half-placed files for leftovers.
class FolderLock {
 public:
  explicit FolderLock(const std::filesystem::path& dir) {
    // The folder itself is opened and locked, so no lock file is left behind. O_CLOEXEC keeps the
    // descriptor, and with it the lock, out of programs started meanwhile.
    fd_ = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ < 0) {
      const int err = errno;
      if (err == ENOENT || err == ENOTDIR) throw Error(ErrorKind::NotFound, dir.string(), "the folder does not exist");
      throw Error(ErrorKind::Io, dir.string(), "cannot open the folder: " + std::generic_category().message(err));
    }
    // Waits as long as another holder has the lock; a signal during the wait only restarts it. The
    // lock is advisory and holds back only programs that also use flock on the folder.
    while (::flock(fd_, LOCK_EX) != 0) {
      if (errno == EINTR) continue;
      // errno is saved because close may overwrite it. The descriptor is closed by hand since the
      // destructor does not run when a constructor throws.
      const int err = errno;
      ::close(fd_);
      throw Error(ErrorKind::Io, dir.string(), "cannot lock the folder: " + std::generic_category().message(err));
    }
  }
  // Closing the descriptor also releases the lock.
  ~FolderLock() { ::close(fd_); }
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

 private:
  int fd_ = -1;
};

// Refuses when the table's data file is there. Companion files without a data file may be
// anybody's (a table whose .DB was removed or not yet copied over): they are refused, naming
// them, unless `replace` says they may go. What an interrupted creation of ours left is gone
// already: its placement journal took it (remove_stale_temp_files).
void clear_leftovers(const std::filesystem::path& dir, const std::string& base, bool replace) {
  // Everything is collected and checked before the first file is removed, so a refusal leaves the
  // folder as it was.
  std::error_code ec;
  std::vector<std::filesystem::path> companions;
  std::filesystem::directory_iterator it(dir, ec);
  for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos) continue;
    const std::string_view ext = std::string_view(name).substr(dot + 1);
    // Ignores ASCII case, so "ORDERS.db" blocks a new table "orders" although a case-sensitive
    // file system would let both exist. Only the last dot splits the name: "a.b.DB" belongs to the
    // table "a.b".
    if (!same_ignoring_ascii_case(std::string_view(name).substr(0, dot), base) || !is_table_extension(ext)) continue;
    if (same_ignoring_ascii_case(ext, "DB"))
      throw Error(ErrorKind::Refused, it->path().string(), "the table already exists");
    companions.push_back(it->path());
  }
  // A listing that broke off may have missed a .DB, so it is an error and not an empty result.
  if (ec) throw Error(ErrorKind::Io, dir.string(), "cannot list the folder: " + ec.message());
  std::sort(companions.begin(), companions.end());
  for (const auto& p : companions) {
    std::error_code st;
    // symlink_status does not follow links: a link to a folder passes here, and unlink below
    // removes just the link. A real folder is refused even with `replace`.
    if (std::filesystem::is_directory(std::filesystem::symlink_status(p, st)))
      throw Error(ErrorKind::Refused, p.string(), "a folder has the name of a file of the table");
  }
  if (!companions.empty() && !replace) {
    std::string names;
    for (const auto& p : companions) names += (names.empty() ? "" : ", ") + p.filename().string();
    throw Error(ErrorKind::Refused, (dir / (base + ".DB")).string(),
                "files of a table of that name are there without its data file (" + names +
                    "); nothing was changed");
  }
  for (const auto& p : companions) {
    // A file that is already gone is as good as removed.
    if (::unlink(p.c_str()) != 0 && errno != ENOENT)
      throw Error(ErrorKind::Io, p.string(), "cannot remove the file: " + std::generic_category().message(errno));
  }
}

// Writes every planned file under a temporary name and flushes it, then puts them in place
// in the planned order (the .DB last), each refusing a name that exists. A failure before the
// .DB is in place removes the files already placed, so that no part of a table is left; so
// does the next run in the folder when this one dies meanwhile, through the journal.
void write_files(const std::filesystem::path& dir, const std::string& base, const std::vector<PlannedFile>& files) {
  std::vector<std::unique_ptr<PendingFile>> pending;
  std::vector<std::pair<int, std::string>> listed;
  // Every file is written and flushed before the first gets its final name, so a full disk shows
  // up while nothing has been placed yet.
  for (const PlannedFile& f : files) {
    pending.push_back(std::make_unique<PendingFile>(dir, f.path.filename().string(), f.path.string()));
    pending.back()->write(f.bytes);
    pending.back()->flush();
    listed.emplace_back(pending.back()->fd(), f.path.filename().string());
  }
  // Has to exist before the first commit_new, so that a run that dies between two placements
  // leaves a record of what it was placing. It stays alive until the function ends, past the
  // clean-up in the catch block.
  const PlacementJournal journal(dir, base, (dir / (base + ".DB")).string(), listed);
  std::vector<std::filesystem::path> placed;
  try {
    for (std::size_t i = 0; i < files.size(); ++i) {
      pending[i]->commit_new(files[i].path);
      // Only files this run has placed are listed, so the clean-up cannot remove a file that was
      // there before and caused the refusal.
      placed.push_back(files[i].path);
    }
  } catch (const Error& e) {
    for (const auto& p : placed) ::unlink(p.c_str());
    // A name that is already taken gets a message about the table; other errors pass on unchanged.
    if (e.kind() == ErrorKind::Refused) throw Error(ErrorKind::Refused, e.file(), "a file of the table already exists");
    throw;
  }
}

}  // namespace

// Matches names as clear_leftovers does, but reports no errors: a folder that cannot be read gives
// an empty list, and a listing that breaks off gives what was found so far.
std::vector<std::filesystem::path> table_family_files(const std::filesystem::path& dir, const std::string& base_name) {
  std::vector<std::filesystem::path> out;
  std::error_code ec;
  std::filesystem::directory_iterator it(dir, ec);
  for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    const std::size_t dot = name.rfind('.');
    if (dot != std::string::npos && same_ignoring_ascii_case(std::string_view(name).substr(0, dot), base_name) &&
        is_table_extension(std::string_view(name).substr(dot + 1)))
      out.push_back(it->path());
  }
  // Directory order is unspecified, so sorting makes the result repeatable.
  std::sort(out.begin(), out.end());
  return out;
}

void create_table(const std::filesystem::path& dir, const std::string& base_name, const NewTable& table,
                  bool replace_companions) {
  const std::string db_file = (dir / (base_name + ".DB")).string();
  // The name becomes part of each file's path; a slash in it would lead to another folder.
  if (base_name.empty() || base_name == "." || base_name == ".." || base_name.find('/') != std::string::npos)
    throw Error(ErrorKind::Refused, db_file, "\"" + base_name + "\" is no valid table name");
  if (std::string p = control_character_problem(base_name); !p.empty())
    throw Error(ErrorKind::Refused, db_file, "the table name is no valid file name: " + p);
  TableBuilder builder(dir, base_name, table);
  // Planning comes before the lock and any change to the folder, so a bad definition is refused
  // with the disk untouched, and other runs do not wait while the bytes are computed.
  const std::vector<PlannedFile> files = builder.plan();
  // Held until the function returns or throws, so clean-up, checks and placement form one step for
  // other runs.
  const FolderLock lock(dir);
  // Must precede clear_leftovers, which would otherwise take the files of an interrupted run for
  // somebody's companion files and refuse.
  remove_stale_temp_files(dir);
  clear_leftovers(dir, base_name, replace_companions);
  write_files(dir, base_name, files);
}

}  // namespace paradox
