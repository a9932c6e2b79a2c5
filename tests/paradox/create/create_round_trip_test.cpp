// The structure of every real table in the corpus, recreated with create_table, reads back the
// same through our reader: fields, key, secondary indexes, required fields.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "create_support.h"
#include "paradox/create_table.h"
#include "paradox/error.h"
#include "paradox/table_files.h"

namespace {

namespace fs = std::filesystem;
using create_test::ScratchDir;

// Finds the .db files below the folder in any case of the extension. The directory order is
// unspecified, so the paths are sorted to keep the order of the runs the same.
std::vector<fs::path> corpus_tables(const fs::path& corpus) {
  std::vector<fs::path> out;
  for (auto it = fs::recursive_directory_iterator(corpus); it != fs::recursive_directory_iterator(); ++it) {
    if (it->is_directory() && it->path().filename() == "not-paradox") {
      // Keeps the iterator from entering the folder; the continue alone would skip only the entry
      // itself.
      it.disable_recursion_pending();
      continue;
    }
    std::string ext = it->path().extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (it->is_regular_file() && ext == ".db") out.push_back(it->path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

// False when there is no validity file or its layout is not known. A field with a default counts
// as not required, because definition_of carries no defaults over. Both tables are judged by this
// same rule.
bool reported_required(const paradox::OpenedTable& t, std::size_t i) {
  return t.validity && t.validity->layout_known && t.validity->required[i] && !t.validity->has_default[i];
}

// The name an index is reported under: its stored name, or for a single-field index file the
// field's name.
std::string reported_name(const paradox::OpenedTable& t, const paradox::SecondaryIndexInfo& s) {
  // at(0) throws for an index without fields rather than reading past the end.
  return s.name.empty() ? t.header.fields[static_cast<std::size_t>(s.fields.at(0))].name : s.name;
}

paradox::NewTable definition_of(const paradox::OpenedTable& t) {
  paradox::NewTable def;
  for (std::size_t i = 0; i < t.header.fields.size(); ++i) {
    const paradox::Field& f = t.header.fields[i];
    def.fields.push_back({f.name, f.type, f.size_byte, reported_required(t, i)});
  }
  def.key_fields = t.header.key_fields;
  // create_table refuses code page 0, so a table that states none is copied with 437. The code
  // page is not compared afterwards.
  def.codepage = t.header.codepage != 0 ? t.header.codepage : 437;
  for (const paradox::SecondaryIndexInfo& s : t.secondary)
    def.secondary.push_back({reported_name(t, s), s.fields, s.case_insensitive, s.unique, s.descending});
  // No records are copied: the round trip covers the structure only.
  return def;
}

TEST(CreateTableRoundTrip, EveryCorpusStructureReadsBackTheSame) {
  const fs::path corpus = PDXSCRIBE_CORPUS_DIR;
  if (!fs::is_directory(corpus)) GTEST_SKIP() << "the corpus folder " << corpus << " is absent";
  for (const fs::path& file : corpus_tables(corpus)) {
    SCOPED_TRACE(file.string());
    paradox::OpenedTable original;
    try {
      original = paradox::open_table(file);
    } catch (const paradox::Error& e) {
      ADD_FAILURE() << "the reader refuses the original: " << e.what();
      // A table that fails to open or to be recreated is reported, and the loop goes on to the
      // next one.
      continue;
    }
    ScratchDir dir;
    try {
      paradox::create_table(dir.path(), "COPY", definition_of(original));
    } catch (const paradox::Error& e) {
      ADD_FAILURE() << "create_table refuses the structure: " << e.what();
      continue;
    }
    const paradox::OpenedTable copy = paradox::open_table(dir.path() / "COPY.DB");
    EXPECT_EQ(copy.header.fields, original.header.fields);
    EXPECT_EQ(copy.header.key_fields, original.header.key_fields);
    for (std::size_t i = 0; i < original.header.fields.size(); ++i)
      EXPECT_EQ(reported_required(copy, i), reported_required(original, i)) << "field " << i;
    // The loop below indexes both lists with one counter, so a difference in size has to stop the
    // test here.
    ASSERT_EQ(copy.secondary.size(), original.secondary.size());
    for (std::size_t k = 0; k < original.secondary.size(); ++k) {
      const paradox::SecondaryIndexInfo& a = copy.secondary[k];
      const paradox::SecondaryIndexInfo& b = original.secondary[k];
      EXPECT_EQ(reported_name(copy, a), reported_name(original, b));
      EXPECT_EQ(a.fields, b.fields);
      // The definition holds only one descending flag per index; the directions of the single
      // fields have to come out equal from that.
      EXPECT_EQ(a.descending_fields, b.descending_fields);
      EXPECT_EQ(a.case_insensitive, b.case_insensitive);
      EXPECT_EQ(a.unique, b.unique);
      EXPECT_EQ(a.descending, b.descending);
    }
  }
}

}  // namespace
