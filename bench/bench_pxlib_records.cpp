// bench_pxlib_records: what a program built on pxlib does to read a whole table: every record,
// every field's value, for comparison with `pdx export`.
//
//   bench_pxlib_records FILE.db             reads every record and every field's value
//   bench_pxlib_records --write FILE.db N   writes an unkeyed table of N records with pxlib's
//                                           writer (Alpha, Long, Number, Money, Date, Short, a
//                                           wide Alpha: 300 bytes a record)
//
// Prints the records and values read. Exit status 0 on success, 1 when pxlib refuses the
// table or a record, 2 for bad usage.
#include "pxlib_table.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

int write_table(const char* file, long records) {
  pxdoc_t* doc = PX_new();
  const PxColumn columns[] = {{"Name", pxfAlpha, 60},     {"Count", pxfLong, 4}, {"Amount", pxfNumber, 8},
                            {"Price", pxfCurrency, 8},  {"Day", pxfDate, 4},   {"Flag", pxfShort, 2},
                            {"Note", pxfAlpha, 214}};
  if (!create_pxlib_table(doc, file, columns)) {
    std::fprintf(stderr, "bench_pxlib_records: %s: pxlib cannot create it\n", file);
    return 1;
  }
  std::vector<char> rec(static_cast<std::size_t>(PX_get_recordsize(doc)));
  char name[64];
  char note[] = "Some words in a wide field, as notes have";
  char empty[] = "";
  for (long r = 0; r < records; ++r) {
    std::memset(rec.data(), 0, rec.size());
    char* p = rec.data();
    std::snprintf(name, sizeof name, "Record number %ld", r);
    PX_put_data_alpha(doc, p, 60, name);
    PX_put_data_long(doc, p + 60, 4, static_cast<int>(r));
    PX_put_data_double(doc, p + 64, 8, static_cast<double>(r) / 7.0);
    PX_put_data_double(doc, p + 72, 8, static_cast<double>(r % 100000) / 100.0);
    PX_put_data_long(doc, p + 80, 4, 720000 + static_cast<int>(r % 20000));
    PX_put_data_short(doc, p + 84, 2, static_cast<short>(r % 30000 - 15000));
    PX_put_data_alpha(doc, p + 86, 214, r % 3 ? note : empty);
    if (PX_put_record(doc, rec.data()) < 0) {
      std::fprintf(stderr, "bench_pxlib_records: %s: pxlib cannot write record %ld\n", file, r + 1);
      return 1;
    }
  }
  PX_close(doc);
  PX_delete(doc);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--write") == 0) {
    PX_boot();
    return write_table(argv[2], std::atol(argv[3]));
  }
  if (argc != 2) {
    std::fprintf(stderr, "usage: bench_pxlib_records FILE.db | --write FILE.db RECORDS\n");
    return 2;
  }
  PX_boot();
  pxdoc_t* doc = PX_new();
  if (!doc || PX_open_file(doc, argv[1]) != 0) {
    std::fprintf(stderr, "bench_pxlib_records: %s: pxlib cannot open it\n", argv[1]);
    return 1;
  }
  const int fields = PX_get_num_fields(doc), records = PX_get_num_records(doc);
  long values = 0;
  for (int r = 0; r < records; ++r) {
    pxval_t** v = PX_retrieve_record(doc, r);
    if (!v) {
      std::fprintf(stderr, "bench_pxlib_records: %s: record %d cannot be read\n", argv[1], r + 1);
      return 1;
    }
    for (int i = 0; i < fields; ++i) {
      if (!v[i]->isnull) ++values;
      const int t = v[i]->type;
      const bool text = t == pxfAlpha || t == pxfMemoBLOb || t == pxfFmtMemoBLOb || t == pxfBCD || t == pxfBytes ||
                        t == pxfBLOb || t == pxfOLE || t == pxfGraphic;
      if (text && !v[i]->isnull && v[i]->value.str.val) doc->free(doc, v[i]->value.str.val);
      doc->free(doc, v[i]);
    }
    doc->free(doc, v);
  }
  std::printf("%d records, %ld values\n", records, values);
  PX_close(doc);
  PX_delete(doc);
  return 0;
}
