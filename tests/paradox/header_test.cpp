// Targeted damage to real headers: each edit is refused with the kind and reason it deserves.
#include <gtest/gtest.h>

#include "paradox/error.h"
#include "paradox/header.h"
#include "paradox/table_files.h"
#include "support.h"

namespace fs = std::filesystem;
using namespace paradox;
using paradox_test::corpus_dir;
using paradox_test::read_bytes;

namespace {

// joins/C.DB (level 5, keyed on field 1 of 3 Long fields) with .PX, .X02 and .VAL, and
// CUSTOMER.DB's level-7 composite-free family for the index name; bytes in memory.
FamilyBytes c_family() {
  const fs::path dir = corpus_dir() / "paradoxdriver" / "joins";
  FamilyBytes f;
  f.db = {"C.DB", read_bytes(dir / "C.DB")};
  f.px = NamedBytes{"C.PX", read_bytes(dir / "C.PX")};
  f.val = NamedBytes{"C.VAL", read_bytes(dir / "C.VAL")};
  f.secondary = {{"C.X02", read_bytes(dir / "C.X02")}};
  return f;
}

FamilyBytes fk4_family() {
  const fs::path dir = corpus_dir() / "paradoxdriver" / "joins";
  FamilyBytes f;
  f.db = {"fk4.db", read_bytes(dir / "fk4.db")};
  f.secondary = {{"fk4.XG0", read_bytes(dir / "fk4.XG0")}};
  return f;
}

void put16(std::vector<std::uint8_t>& b, std::size_t at, unsigned v) {
  b[at] = static_cast<std::uint8_t>(v & 0xFF);
  b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

enum class Part { Db, Px, Val, X };

std::vector<std::uint8_t>& part_of(FamilyBytes& f, Part p) {
  switch (p) {
    case Part::Db: return f.db.bytes;
    case Part::Px: return f.px->bytes;
    case Part::Val: return f.val->bytes;
    case Part::X: return f.secondary[0].bytes;
  }
  return f.db.bytes;
}

}  // namespace

TEST(HeaderEdits, EachDamageIsRefusedWithItsReason) {
  PDX_REQUIRE_CORPUS();
  struct Case {
    const char* what;
    bool fk4;  // the fk4 family instead of C
    Part part;
    void (*edit)(std::vector<std::uint8_t>&);
    ErrorKind kind;
    const char* file;
    const char* reason;
  };
  const Case cases[] = {
      {"version id 13", false, Part::Db, [](auto& b) { b[0x39] = 13; }, ErrorKind::Unsupported, "C.DB",
       "version id 13 is no Paradox level this reader knows"},
      {"version id 2", false, Part::Db, [](auto& b) { b[0x39] = 2; }, ErrorKind::Unsupported, "C.DB", "version id 2"},
      {"unknown type code", false, Part::Db, [](auto& b) { b[0x78 + 2] = 0x07; }, ErrorKind::Unsupported, "C.DB",
       "field 2 has the unknown type code 0x07"},
      {"record size one more than the fields", false, Part::Db, [](auto& b) { put16(b, 0, 13); }, ErrorKind::Corrupt,
       "C.DB", "the field sizes add up to 12 bytes, the header gives the record size 13"},
      {"Long of size 2", false, Part::Db, [](auto& b) { b[0x78 + 1] = 2; }, ErrorKind::Corrupt, "C.DB",
       "field 1 of type I has the impossible size 2"},
      {"no fields", false, Part::Db, [](auto& b) { put16(b, 0x21, 0); }, ErrorKind::Corrupt, "C.DB",
       "field count 0 is outside 1..255"},
      {"more keys than fields", false, Part::Db, [](auto& b) { put16(b, 0x23, 4); }, ErrorKind::Corrupt, "C.DB",
       "key field count 4 is outside 0..3"},
      {"keyed without keys", false, Part::Db, [](auto& b) { put16(b, 0x23, 0); }, ErrorKind::Corrupt, "C.DB",
       "a keyed table (file type 0) with no key fields"},
      {"block size code 0", false, Part::Db, [](auto& b) { b[5] = 0; }, ErrorKind::NotParadox, "C.DB",
       "block size code 0 is outside 1..32"},
      {"unknown file type", false, Part::Db, [](auto& b) { b[4] = 9; }, ErrorKind::NotParadox, "C.DB", "unknown file type 9"},
      {"an .XGn given as table", false, Part::Db, [](auto& b) { b[4] = 8; }, ErrorKind::NotParadox, "C.DB",
       "file type 8 is a Paradox composite secondary index file (.XGn), not a table"},
      {"used header ends inside the names", false, Part::Db, [](auto& b) { put16(b, 0x51, 0xE0); }, ErrorKind::Corrupt,
       "C.DB", "the name of a field at offset"},
      {"used header beyond the header", false, Part::Db, [](auto& b) { put16(b, 0x51, 0x900); }, ErrorKind::Corrupt, "C.DB",
       "the used header size 2304 exceeds the header size 2048"},
      {"more records than blocks hold", false, Part::Db, [](auto& b) { b[6] = 0xFF; b[7] = 0xFF; }, ErrorKind::Corrupt,
       "C.DB", "65535 records cannot fit in 1 blocks"},
      {"first block beyond the file's blocks", false, Part::Db, [](auto& b) { put16(b, 0x0E, 9); }, ErrorKind::Corrupt,
       "C.DB", "its first block 9 is outside the 1 blocks"},
      {"primary index with another key", false, Part::Px, [](auto& b) { b[0x58] = 0x03; b[0x59] = 2; put16(b, 0, 8); },
       ErrorKind::Corrupt, "C.PX", "key field 1 is S2 in the index but I4 in the table"},
      {"a table given as primary index", false, Part::Px, [](auto& b) { b[4] = 2; }, ErrorKind::NotParadox, "C.PX",
       "file type 2 is an unkeyed Paradox table, not a primary index"},
      {"index field number beyond the table", false, Part::X, [](auto& b) { put16(b, 0x58 + (b[0x66] | b[0x67] << 8), 9); },
       ErrorKind::Corrupt, "C.X02", "index field 1 refers to table field 9, the table has 3 fields"},
      {"index field of another type", false, Part::X, [](auto& b) { b[0x78] = 0x06; b[0x79] = 8; put16(b, 0, 14); },
       ErrorKind::Corrupt, "C.X02", "index field 1 (A, N8) does not match table field 2 (A, I4)"},
      {"index without the table's key", false, Part::X, [](auto& b) { b[0x78 + 2] = 0x06; b[0x78 + 3] = 8; put16(b, 0, 14); },
       ErrorKind::Corrupt, "C.X02", "end neither with the table's 1 key fields and a block number nor with a record pointer"},
      {"a tree file given as index", false, Part::X, [](auto& b) { b[4] = 4; }, ErrorKind::NotParadox, "C.X02",
       "file type 4 is a Paradox secondary index tree file (.Ynn), not a secondary index"},
      {"index name beyond the used header", true, Part::X, [](auto& b) { put16(b, 0x68, 0x700); }, ErrorKind::Corrupt,
       "fk4.XG0", "the index name at offset"},
      {"validity entry for a missing field", false, Part::Val,
       [](auto& b) {
         // Rename the footer's first field "C" to "Q".
         for (std::size_t i = b.size() - 7; i < b.size(); ++i)
           if (b[i] == 'C' && b[i + 1] == 0) { b[i] = 'Q'; break; }
       },
       ErrorKind::Corrupt, "C.VAL", "validity entry 1 is for the field \"Q\", which the table does not have"},
      {"validity entry past the footer", false, Part::Val, [](auto& b) { b[2] = 40; }, ErrorKind::Truncated, "C.VAL",
       "validity entry 3 runs past the end of the entries"},
      // C.VAL's referential-integrity section starts at 0x6D with its rule count.
      {"more reference rules than fit", false, Part::Val, [](auto& b) { b[0x6D] = 9; }, ErrorKind::Corrupt, "C.VAL",
       "the 9 referential-integrity rules at offset 109 run past the footer"},
      {"a reference rule without fields", false, Part::Val, [](auto& b) { put16(b, 0x6D + 2 + 0x19E, 0); },
       ErrorKind::Corrupt, "C.VAL", "referential-integrity rule 1 has 0 fields"},
      {"a reference rule to a field past the footer's", false, Part::Val, [](auto& b) { put16(b, 0x6D + 2 + 0x1A0, 7); },
       ErrorKind::Corrupt, "C.VAL", "referential-integrity rule 1 refers to field 7 of 3"},
      {"unknown validity version", false, Part::Val, [](auto& b) { b[1] = 0x42; }, ErrorKind::NotParadox, "C.VAL",
       "not a validity-check file: unknown version byte 66"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FamilyBytes f = c.fk4 ? fk4_family() : c_family();
    ASSERT_NO_THROW(parse_table_family(f));
    c.edit(part_of(f, c.part));
    try {
      parse_table_family(f);
      ADD_FAILURE() << "accepted";
    } catch (const Error& e) {
      EXPECT_EQ(e.kind(), c.kind) << e.what();
      EXPECT_EQ(e.file(), c.file);
      EXPECT_NE(e.detail().find(c.reason), std::string::npos) << e.detail();
    }
  }
}

TEST(HeaderEdits, EncryptionIsSeenInBothPlaces) {
  PDX_REQUIRE_CORPUS();
  // Level 4+: a marker at 0x25 and the value at 0x5C; level 3.x: the value at 0x25.
  auto level5 = read_bytes(corpus_dir() / "paradoxdriver" / "joins" / "C.DB");
  level5[0x25] = 0x00; level5[0x26] = 0xFF; level5[0x27] = 0x00; level5[0x28] = 0xFF;
  EXPECT_FALSE(parse_table_header(level5, "C.DB").encrypted) << "the marker alone";
  level5[0x5C] = 0x78; level5[0x5D] = 0x56; level5[0x5E] = 0x34; level5[0x5F] = 0x12;
  const TableHeader t5 = parse_table_header(level5, "C.DB");
  EXPECT_TRUE(t5.encrypted);
  EXPECT_EQ(t5.encryption_key, 0x12345678u);

  auto level3 = read_bytes(corpus_dir() / "paradoxdriver" / "mtdemo" / "STORE.DB");
  EXPECT_FALSE(parse_table_header(level3, "STORE.DB").encrypted);
  level3[0x25] = 0x01;
  const TableHeader t3 = parse_table_header(level3, "STORE.DB");
  EXPECT_TRUE(t3.encrypted);
  EXPECT_EQ(t3.encryption_key, 1u);
}

TEST(HeaderBytesNeeded, IsTheStoredHeaderSize) {
  EXPECT_EQ(header_bytes_needed({}), 4u);
  const std::uint8_t three[] = {1, 0, 0};
  EXPECT_EQ(header_bytes_needed(three), 4u);
  const std::uint8_t stored[] = {0x20, 0x00, 0xDD, 0x00};
  EXPECT_EQ(header_bytes_needed(stored), 221u);
  const std::uint8_t big[] = {0x20, 0x00, 0xFF, 0xFF, 0x00};
  EXPECT_EQ(header_bytes_needed(big), 65535u);
  const std::uint8_t zero[] = {0x20, 0x00, 0x00, 0x00};
  EXPECT_EQ(header_bytes_needed(zero), 4u);
}
