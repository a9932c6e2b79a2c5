// Real headers of the whole corpus, truncated and with bytes changed: each result is a clean
// refusal or a parse that is consistent in itself. Run under the sanitizers, this group also
// shows that no damage leads to a read outside the bytes.
#include <gtest/gtest.h>

#include "paradox/error.h"
#include "paradox/header.h"
#include "paradox/index.h"
#include "paradox/record.h"
#include "paradox/table_files.h"
#include "paradox/validity.h"
#include "support.h"

namespace fs = std::filesystem;
using namespace paradox;
using paradox_test::corpus_relative;
using paradox_test::corpus_tables;
using paradox_test::read_bytes;

namespace {

struct CorpusFamily {
  std::string rel;
  FamilyBytes bytes;    // headers (and the data file's first block) only
  TableHeader table;    // as parsed from the undamaged bytes
};

std::vector<std::uint8_t> head_of(const fs::path& p, std::size_t n) {
  auto b = read_bytes(p);
  if (b.size() > n) b.resize(n);
  return b;
}

std::vector<std::uint8_t> header_of(const fs::path& p) {
  const auto first = head_of(p, 4);
  return head_of(p, header_bytes_needed(first));
}

// Every corpus family, read once.
const std::vector<CorpusFamily>& families() {
  static const std::vector<CorpusFamily> all = [] {
    std::vector<CorpusFamily> out;
    for (const fs::path& db : corpus_tables()) {
      const OpenedTable t = open_table(db);
      CorpusFamily f;
      f.rel = corpus_relative(db);
      f.table = t.header;
      const std::uint64_t end = t.header.first_block > 0
                                    ? first_block_file_offset(t.header) + static_cast<std::uint64_t>(t.header.block_size)
                                    : static_cast<std::uint64_t>(t.header.header_size);
      f.bytes.db = {db.filename().string(), head_of(db, static_cast<std::size_t>(end))};
      f.bytes.db_file_size = t.db_file_size;
      if (!t.files.px.empty()) f.bytes.px = NamedBytes{t.files.px.filename().string(), header_of(t.files.px)};
      if (!t.files.val.empty()) f.bytes.val = NamedBytes{t.files.val.filename().string(), read_bytes(t.files.val)};
      for (const fs::path& x : t.files.secondary) f.bytes.secondary.push_back({x.filename().string(), header_of(x)});
      out.push_back(std::move(f));
    }
    return out;
  }();
  return all;
}

// What a successful parse must satisfy whatever the bytes were.
void expect_consistent(const OpenedTable& t, const FamilyBytes& fam) {
  const TableHeader& h = t.header;
  ASSERT_GE(h.fields.size(), 1u);
  ASSERT_LE(h.fields.size(), 255u);
  int sum = 0;
  for (const Field& f : h.fields) {
    EXPECT_NE(f.letter(), '\0');
    EXPECT_FALSE(f.name.empty());
    sum += f.record_bytes;
  }
  EXPECT_EQ(sum, h.record_size);
  EXPECT_LE(h.record_size, h.block_size - 6);
  EXPECT_LE(h.key_fields, static_cast<int>(h.fields.size()));
  for (const SecondaryIndexInfo& x : t.secondary) {
    ASSERT_FALSE(x.fields.empty());
    for (int f : x.fields) {
      EXPECT_GE(f, 0);
      EXPECT_LT(f, static_cast<int>(h.fields.size()));
    }
  }
  if (t.validity) {
    EXPECT_EQ(t.validity->required.size(), h.fields.size());
  }
  // The first record and every value of it, from the possibly damaged header.
  try {
    const auto rec = first_record_of(fam, h);
    if (!rec.empty()) {
      ASSERT_EQ(rec.size(), static_cast<std::size_t>(h.record_size));
      for (std::size_t i = 0; i < h.fields.size(); ++i) (void)field_text(h, static_cast<int>(i), rec);
    }
  } catch (const Error&) {
  }
}

// Parses the family; true when accepted. Only paradox::Error may escape the parser.
bool parse_or_refuse(const FamilyBytes& fam) {
  try {
    const OpenedTable t = parse_table_family(fam);
    expect_consistent(t, fam);
    return true;
  } catch (const Error& e) {
    EXPECT_FALSE(e.detail().empty());
    return false;
  }
}

class CorruptFiles : public ::testing::Test {
 protected:
  void SetUp() override { PDX_REQUIRE_CORPUS(); }
};

}  // namespace

TEST_F(CorruptFiles, EveryTruncationOfEveryHeaderIsRefused) {
  for (const CorpusFamily& f : families()) {
    SCOPED_TRACE(f.rel);
    const auto expect_refused = [](auto&& parse, std::size_t len, const std::string& what) {
      try {
        parse();
        ADD_FAILURE() << what << " truncated to " << len << " bytes was accepted";
      } catch (const Error& e) {
        EXPECT_EQ(e.kind(), len == 0 ? ErrorKind::NotParadox : ErrorKind::Truncated) << what << " at " << len << ": " << e.what();
      }
    };
    const std::span<const std::uint8_t> db(f.bytes.db.bytes);
    for (std::size_t len = 0; len < static_cast<std::size_t>(f.table.header_size); ++len) {
      expect_refused([&] { parse_table_header(db.first(len), "T.DB"); }, len, "the table header");
    }
    if (f.bytes.px) {
      const std::span<const std::uint8_t> px(f.bytes.px->bytes);
      for (std::size_t len = 0; len < px.size(); ++len) {
        expect_refused([&] { parse_primary_index(px.first(len), "T.PX", f.table); }, len, "the primary index");
      }
    }
    for (const NamedBytes& x : f.bytes.secondary) {
      const std::span<const std::uint8_t> xs(x.bytes);
      for (std::size_t len = 0; len < xs.size(); ++len) {
        expect_refused([&] { parse_secondary_index(xs.first(len), x.name, f.table); }, len, x.name);
      }
    }
    if (f.bytes.val && f.bytes.val->bytes.size() > 1 && f.bytes.val->bytes[1] != 1) {
      const std::span<const std::uint8_t> val(f.bytes.val->bytes);
      for (std::size_t len = 0; len < val.size(); ++len) {
        expect_refused([&] { parse_validity(val.first(len), "T.VAL", f.table); }, len, "the validity checks");
      }
    }
    // A data file that ends before its first block is whole.
    if (f.table.first_block > 0) {
      FamilyBytes short_file = f.bytes;
      short_file.db_file_size = first_block_file_offset(f.table) + static_cast<std::uint64_t>(f.table.block_size) - 1;
      expect_refused([&] { parse_table_family(short_file); }, 1, "the data file");
    }
  }
}

TEST_F(CorruptFiles, ChangedHeaderBytesAreRefusedOrReadConsistently) {
  long accepted = 0, refused = 0;
  for (const CorpusFamily& orig : families()) {
    SCOPED_TRACE(orig.rel);
    FamilyBytes fam = orig.bytes;
    std::vector<std::pair<std::string, std::vector<std::uint8_t>*>> parts{{"table", &fam.db.bytes}};
    if (fam.px) parts.emplace_back("primary index", &fam.px->bytes);
    if (fam.val) parts.emplace_back("validity checks", &fam.val->bytes);
    for (NamedBytes& x : fam.secondary) parts.emplace_back(x.name, &x.bytes);
    for (auto& [what, bytes] : parts) {
      // The used part of a header: up to the real header size where stored, else all of it.
      std::size_t used = bytes->size();
      if (what != "validity checks" && bytes->size() >= 0x53) {
        const std::size_t real = (*bytes)[0x51] | ((*bytes)[0x52] << 8);
        if (real != 0 && real < used) used = real;
        used = std::min<std::size_t>(used, header_bytes_needed(*bytes));
      }
      for (std::size_t at = 0; at < used; ++at) {
        const std::uint8_t keep = (*bytes)[at];
        for (const std::uint8_t changed : {static_cast<std::uint8_t>(keep ^ 0xFF), static_cast<std::uint8_t>(keep ^ 0x01),
                                           std::uint8_t{0}}) {
          if (changed == keep) continue;
          (*bytes)[at] = changed;
          const bool ok = parse_or_refuse(fam);
          ok ? ++accepted : ++refused;
          // Record size and file type of the table: any change contradicts the rest.
          if (what == "table" && (at == 0 || at == 1 || at == 4)) {
            EXPECT_FALSE(ok) << what << " byte " << at << " set to " << int(changed);
          }
          if (HasFailure()) {
            ADD_FAILURE() << what << " byte " << at << " set to " << int(changed);
            return;
          }
        }
        (*bytes)[at] = keep;
      }
    }
  }
  // Much of a used header is run-time pointers, counters and the name the file was created
  // under, so many changes are rightly read; the counts are kept for the record.
  EXPECT_GT(refused, 0);
  RecordProperty("refused", std::to_string(refused));
  RecordProperty("read_consistently", std::to_string(accepted));
}
