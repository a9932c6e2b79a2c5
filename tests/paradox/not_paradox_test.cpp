// Files that end in .db but are no Paradox tables: each is refused with a reason.
#include <gtest/gtest.h>

#include "paradox/error.h"
#include "paradox/table_files.h"
#include "support.h"

namespace fs = std::filesystem;
using namespace paradox;
using paradox_test::corpus_dir;

TEST(NotParadox, EveryFileIsRefusedWithItsReason) {
  PDX_REQUIRE_CORPUS();
  struct Case {
    const char* file;
    ErrorKind kind;
    const char* reason;  // a part of the detail
  };
  const Case cases[] = {
      {"animals.db", ErrorKind::NotParadox, "dBase table (signature 0x8b, last updated 94-06-30)"},
      {"clients.db", ErrorKind::NotParadox, "dBase table (signature 0x8b, last updated 95-02-15)"},
      {"customer.db", ErrorKind::NotParadox, "SQLite 3 database"},
      {"Employees.db", ErrorKind::NotParadox, "SQLite 3 database"},
      {"empty.db", ErrorKind::NotParadox, "the file is empty"},
      {"primary-index-renamed.db", ErrorKind::NotParadox, "file type 1 is a Paradox primary index file (.PX), not a table"},
      {"Thumbs.db", ErrorKind::NotParadox, "OLE2 compound file"},
      {"truncated-100b.db", ErrorKind::Truncated, "the file has 100 bytes, fewer than its header size 2048"},
      {"truncated-1k.db", ErrorKind::Truncated, "the file has 1024 bytes, fewer than its header size 2048"},
      {"truncated-midblock.db", ErrorKind::Truncated, "the file of 3000 bytes ends inside its first data block"},
  };
  std::size_t seen = 0;
  for (const auto& e : fs::directory_iterator(corpus_dir() / "not-paradox")) {
    (void)e;
    ++seen;
  }
  EXPECT_EQ(seen, std::size(cases)) << "a case for every file in not-paradox/";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const fs::path path = corpus_dir() / "not-paradox" / c.file;
    try {
      open_table(path);
      ADD_FAILURE() << "opened";
    } catch (const Error& e) {
      EXPECT_EQ(e.kind(), c.kind) << e.what();
      EXPECT_EQ(e.file(), path.string());
      EXPECT_NE(e.detail().find(c.reason), std::string::npos) << e.detail();
      EXPECT_EQ(std::string(e.what()), path.string() + ": " + e.detail());
    }
  }
}
