// Changing Alpha fields of a table's first record in place.
#pragma once

#include <string>
#include <vector>

#include "paradox/table_files.h"

namespace paradox {

// One field's new value.
struct FieldUpdate {
  int field = 0;      // 0-based table field
  std::string bytes;  // the value in the table's code page, without a NUL; "" is a blank value
};

// Checks, without touching the disk, that `updates` may be written into the first record of
// `table` as it was opened. Throws Error Refused naming the data file and the field when:
// the table is write-protected (0x38) or flagged for a rebuild (0x14, 0x2A); it holds no
// record; a field is outside the table, is given twice, is no Alpha field, is a key field,
// or is covered by a secondary index (its copy of the value would go stale); a value holds a
// NUL or is longer than the field; a required field would become blank; the validity checks
// put a picture, a range or a lookup on the field (this engine does not evaluate them) or are
// in the level-3 layout, whose meaning is unknown.
void check_first_record_update(const OpenedTable& table, const std::vector<FieldUpdate>& updates);

// Writes `updates` into the first record of the table opened as `table`, changing nothing
// else. The data file is opened for writing and locked exclusively (flock) while the table's
// headers are read again, checked against `table` (same block and record layout, same
// fields, same first block, same encryption) and checked as check_first_record_update does;
// then the bytes of the changed fields are written with one positioned write (for an
// encrypted table the whole block, decrypted, changed and scrambled again), read back and
// flushed to disk before the lock is released. An empty `updates` writes nothing.
//
// All or nothing: a write that the file size limit would cut is refused before anything is
// written; after a short or failed write, bytes that do not read back as written, or a failed
// flush, the old bytes are written back before the error is thrown, so the field holds its old
// value or its new one, never a part of each.
//
// Throws Error naming the file: Refused for everything check_first_record_update refuses,
// for a read-only file (no write permission bit set, or the system refuses to open it for
// writing) and for a table whose layout changed since `table` was read; NotFound when the
// data file is gone; Corrupt when the first block's record count is impossible; Io when
// the system fails to lock, read, write or flush, or the file size limit leaves no room.
void update_first_record(const OpenedTable& table, const std::vector<FieldUpdate>& updates);

}  // namespace paradox
