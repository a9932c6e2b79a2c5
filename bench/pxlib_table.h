// Making an unkeyed table with pxlib's writer, for the benchmarks that measure against pxlib.
#pragma once

extern "C" {
#include <paradox.h>
}

#include <cstring>
#include <span>

struct PxColumn {
  const char* name;
  char type;  // pxfAlpha, pxfLong, ...
  int len;
};

// Creates `file` on `doc` as an unkeyed table of `columns`. pxlib owns the field array and
// the names afterwards. False when pxlib refuses.
inline bool create_pxlib_table(pxdoc_t* doc, const char* file, std::span<const PxColumn> columns) {
  const int n = static_cast<int>(columns.size());
  auto* fields = static_cast<pxfield_t*>(doc->malloc(doc, sizeof(pxfield_t) * columns.size(), "fields"));
  for (int i = 0; i < n; ++i) {
    fields[i].px_fname = static_cast<char*>(doc->malloc(doc, std::strlen(columns[i].name) + 1, "name"));
    std::strcpy(fields[i].px_fname, columns[i].name);
    fields[i].px_ftype = columns[i].type;
    fields[i].px_flen = columns[i].len;
    fields[i].px_fdc = 0;
  }
  return PX_create_file(doc, fields, n, file, pxfFileTypNonIndexDB) >= 0;
}
