// bench_pxlib_records: what a program built on pxlib does to read a whole table: every record,
// every field's value, for comparison with `pdx export`.
//
//   bench_pxlib_records FILE.db
//
// Prints the records and values read. Exit status 0 on success, 1 when pxlib refuses the
// table or a record, 2 for bad usage.
extern "C" {
#include <paradox.h>
}

#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: bench_pxlib_records FILE.db\n");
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
