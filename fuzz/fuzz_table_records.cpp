// Fuzzes reading a whole table: every record of the block chain, every field decoded, and the
// blobs the records point at read from the .MB. Input: the length of the data file as a
// little-endian u32, the data file, then the blob file (possibly empty).
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>

#include "fuzz/fuzz_support.h"
#include "paradox/blob_file.h"
#include "paradox/error.h"
#include "paradox/field_value.h"
#include "paradox/header.h"
#include "paradox/record_reader.h"

using fuzzsupport::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  std::uint32_t db_size = 0;
  for (int i = 3; i >= 0; --i) db_size = (db_size << 8) | data[i];
  if (db_size > size - 4) return 0;
  const std::span<const std::uint8_t> db(data + 4, db_size), mb(data + 4 + db_size, size - 4 - db_size);
  paradox::TableHeader t;
  try {
    t = paradox::parse_table_header(db, "T.DB");
  } catch (const paradox::Error&) {
    return 0;
  }
  paradox::RecordReader reader(db, "T.DB", t);
  paradox::BlobFile blobs(mb, "T.MB", t);
  std::span<const std::uint8_t> record;
  try {
    while (reader.next(record)) {
      check(record.size() == static_cast<std::size_t>(t.record_size));
      check(reader.block() >= 1 && reader.record_in_block() >= 1);
      for (int i = 0; i < static_cast<int>(t.fields.size()); ++i) {
        try {
          const paradox::FieldValue v = paradox::decode_field(t, i, record);
          if (v.kind == paradox::ValueKind::Decimal) check(v.bytes.size() <= 35);
          if (!paradox::is_blob_type(t.fields[static_cast<std::size_t>(i)].type)) continue;
          const paradox::BlobReference ref = paradox::blob_reference(t, i, record);
          if (ref.length == 0 || ref.in_leader()) continue;
          const std::string value = blobs.read(ref);
          check(value.size() == ref.length);
        } catch (const paradox::Error& e) {
          check(!e.detail().empty());
        }
      }
    }
  } catch (const paradox::Error& e) {
    // The chain's faults name the data file and the block.
    check(e.file() == "T.DB" && e.detail().find("block") != std::string::npos);
  }
  check(reader.records_read() <= db.size());
  return 0;
}
