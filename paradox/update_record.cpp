/*
 * Replaces the values of Alpha fields in the first record of a table, directly in the data file.
 * The updates are judged against the table as the caller opened it; then the file is opened for
 * writing and locked, the table is read afresh, compared with that copy and judged again. The
 * first data block is then read through the locked descriptor, patched in memory and written back,
 * with its old bytes kept to undo a failed write. The block must be read after the lock is taken,
 * and the lock lasts as long as the WritableFile object.
 */
#include "paradox/update_record.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "paradox/bytes.h"
#include "paradox/record.h"

namespace paradox {

using detail::fail;

namespace {

// The index is used without a range check, so the caller must have tested it first. Messages count
// fields from 1: index 2 with the name City gives "field 3 (City)".
std::string field_label(const TableHeader& h, int field) {
  return "field " + std::to_string(field + 1) + " (" + h.fields[static_cast<std::size_t>(field)].name + ")";
}

std::string system_reason(int err) { return std::strerror(err); }

// The data file, open for writing, closed (and so unlocked) on every way out.
class WritableFile {
 public:
  explicit WritableFile(const std::string& path) : path_(path) {
    // One descriptor serves for reading, writing and locking. O_CLOEXEC keeps it, and the flock
    // tied to it, from passing to a program started by exec.
    fd_ = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd_ < 0) {
      const int err = errno;
      if (err == ENOENT || err == ENOTDIR) fail(ErrorKind::NotFound, path, "the file does not exist");
      if (err == EACCES || err == EPERM || err == EROFS || err == ETXTBSY)
        fail(ErrorKind::Refused, path, "the file is read-only: " + system_reason(err));
      fail(ErrorKind::Io, path, "the file cannot be opened for writing: " + system_reason(err));
    }
  }
  ~WritableFile() { ::close(fd_); }
  WritableFile(const WritableFile&) = delete;
  WritableFile& operator=(const WritableFile&) = delete;

  int fd() const { return fd_; }

  struct stat status() const {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) fail(ErrorKind::Io, path_, "cannot read the file's status: " + system_reason(errno));
    return st;
  }

  void lock_exclusive() {
    while (::flock(fd_, LOCK_EX) != 0) {
      if (errno != EINTR) fail(ErrorKind::Io, path_, "cannot lock the file: " + system_reason(errno));
    }
  }

  std::vector<std::uint8_t> read(std::uint64_t offset, std::size_t count) const {
    std::vector<std::uint8_t> buf(count);
    std::size_t done = 0;
    while (done < count) {
      // pread may deliver less than asked, so the loop goes on from what it has. With 2048 bytes
      // wanted at offset 2048 of a 3000-byte file, the reads yield 952 bytes and then 0, which
      // ends in Truncated.
      const ssize_t n = ::pread(fd_, buf.data() + done, count - done, static_cast<off_t>(offset + done));
      if (n < 0) {
        if (errno == EINTR) continue;
        fail(ErrorKind::Io, path_, "read failed: " + system_reason(errno));
      }
      if (n == 0) fail(ErrorKind::Truncated, path_, "the file ends inside its first data block");
      done += static_cast<std::size_t>(n);
    }
    return buf;
  }

  // Writes bytes at offset; returns how many were written before the system refused more (all
  // of them on success) and the reason in `err`.
  std::size_t write_some(std::uint64_t offset, std::span<const std::uint8_t> bytes, int& err) {
    std::size_t done = 0;
    err = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::pwrite(fd_, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        // A pwrite that returns 0 sets no errno, and trying again could loop for ever, so it is
        // reported as EIO.
        err = n == 0 ? EIO : errno;
        break;
      }
      done += static_cast<std::size_t>(n);
    }
    return done;
  }

  // Writes `fresh` over `old` (the bytes there now) at offset, all or nothing: the room is
  // checked first, the bytes are read back, and after a short or failed write, a difference or
  // a failed flush the old bytes are put back before the error is thrown.
  void replace(std::uint64_t offset, std::span<const std::uint8_t> old, std::span<const std::uint8_t> fresh) {
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
        offset + fresh.size() > static_cast<std::uint64_t>(limit.rlim_cur))
      fail(ErrorKind::Io, path_, "the file size limit of " + std::to_string(limit.rlim_cur) +
                                      " bytes does not let the record be written; nothing was changed");
    // Puts back the first `count` old bytes, flushes them and then throws whether or not that
    // worked, so control does not return to replace(). After a short write just the overwritten
    // part is restored: if 10 of 34 bytes went out, 10 go back.
    auto restore = [&](std::size_t count, const std::string& what) {
      int err = 0;
      const bool back = write_some(offset, old.subspan(0, count), err) == count && ::fsync(fd_) == 0;
      fail(ErrorKind::Io, path_, what + (back ? "; the old value is back" : "; the old value could not be put back either"));
    };
    int err = 0;
    const std::size_t done = write_some(offset, fresh, err);
    if (done < fresh.size()) restore(done, "write failed: " + system_reason(err));
    // This loop does not use read(), which throws on an error or at the end of the file and would
    // skip the restore. Here both merely leave `got` short.
    std::vector<std::uint8_t> check(fresh.size());
    std::size_t got = 0;
    while (got < check.size()) {
      const ssize_t n = ::pread(fd_, check.data() + got, check.size() - got, static_cast<off_t>(offset + got));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    if (got != check.size() || !std::equal(check.begin(), check.end(), fresh.begin()))
      restore(fresh.size(), "the record did not read back as written");
    if (::fsync(fd_) != 0) restore(fresh.size(), "flushing to disk failed: " + system_reason(errno));
  }

 private:
  std::string path_;
  int fd_ = -1;
};

// True when `later` still has the layout that `earlier` was read with.
bool same_layout(const TableHeader& earlier, const TableHeader& later) {
  // The record count is not compared, so a changed count alone does not stop the update. Write
  // protection, the rebuild flag, indexes and validity checks are left out too;
  // check_first_record_update looks at them again in the fresh copy.
  return earlier.header_size == later.header_size && earlier.block_size == later.block_size &&
         earlier.record_size == later.record_size && earlier.fields == later.fields &&
         earlier.key_fields == later.key_fields && earlier.first_block == later.first_block &&
         earlier.encrypted == later.encrypted && earlier.encryption_key == later.encryption_key &&
         earlier.codepage == later.codepage;
}

}  // namespace

void check_first_record_update(const OpenedTable& table, const std::vector<FieldUpdate>& updates) {
  const TableHeader& h = table.header;
  const std::string file = table.files.db.string();
  if (updates.empty()) return;
  if (h.write_protected) fail(ErrorKind::Refused, file, "the table is write-protected");
  if (h.rebuild_required) fail(ErrorKind::Refused, file, "the table is marked as needing a rebuild");
  if (h.num_records == 0 || h.first_block < 1) fail(ErrorKind::Refused, file, "the table holds no record to change");
  if (table.validity && !table.validity->layout_known)
    fail(ErrorKind::Refused, file, "its validity checks are in the level-3 layout, which this engine cannot check");

  std::vector<int> seen;
  for (const FieldUpdate& u : updates) {
    if (u.field < 0 || u.field >= static_cast<int>(h.fields.size()))
      fail(ErrorKind::Refused, file, "there is no field " + std::to_string(u.field + 1));
    // Two values for one field would be encoded into the same bytes, and the later one would
    // silently win.
    if (std::find(seen.begin(), seen.end(), u.field) != seen.end())
      fail(ErrorKind::Refused, file, field_label(h, u.field) + " is given twice");
    seen.push_back(u.field);
    const Field& f = h.fields[static_cast<std::size_t>(u.field)];
    const std::string what = field_label(h, u.field);
    if (f.type != kAlpha) fail(ErrorKind::Refused, file, what + " is no Alpha field; only Alpha fields can be changed");
    // The key is made of the leading fields: with key_fields at 2, indexes 0 and 1 are refused and
    // 2 is the first that can pass.
    if (u.field < h.key_fields)
      fail(ErrorKind::Refused, file, what + " is part of the primary key; changing it would reorder the table");
    for (std::size_t k = 0; k < table.secondary.size(); ++k) {
      const auto& fields = table.secondary[k].fields;
      if (std::find(fields.begin(), fields.end(), u.field) != fields.end()) {
        const std::string index = k < table.files.secondary.size() ? table.files.secondary[k].filename().string()
                                                                     : "a secondary index";
        fail(ErrorKind::Refused, file, what + " is covered by the index " + index + ", which would go stale");
      }
    }
    if (u.bytes.find('\0') != std::string::npos) fail(ErrorKind::Refused, file, "the value of " + what + " holds a NUL byte");
    if (u.bytes.size() > static_cast<std::size_t>(f.record_bytes))
      fail(ErrorKind::Refused, file,
           "the value of " + what + " is " + std::to_string(u.bytes.size()) + " bytes long; the field holds " +
               std::to_string(f.record_bytes));
    if (table.validity) {
      const ValidityInfo& v = *table.validity;
      const auto i = static_cast<std::size_t>(u.field);
      if (u.bytes.empty() && i < v.required.size() && v.required[i])
        fail(ErrorKind::Refused, file, what + " is required and cannot be left blank");
      // A default value is not among these, as it does not limit what may be stored. The four that
      // are refuse the update even when the new value is blank.
      const bool checked = (i < v.has_picture.size() && v.has_picture[i]) || (i < v.has_minimum.size() && v.has_minimum[i]) ||
                           (i < v.has_maximum.size() && v.has_maximum[i]) || (i < v.has_lookup.size() && v.has_lookup[i]);
      if (checked)
        fail(ErrorKind::Refused, file, what + " carries a picture, range or lookup check, which this engine does not evaluate");
    }
  }
}

void update_first_record(const OpenedTable& table, const std::vector<FieldUpdate>& updates) {
  if (updates.empty()) return;
  const std::string file = table.files.db.string();
  check_first_record_update(table, updates);

  WritableFile out(file);
  const struct stat st = out.status();
  if (!S_ISREG(st.st_mode)) fail(ErrorKind::Refused, file, "is not a regular file");
  // Checked by hand as well, since a privileged user may open any file for writing.
  if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
    fail(ErrorKind::Refused, file, "the file is read-only (no write permission is set)");
  // Held until `out` is destroyed, by return or by an exception, so the block is read and written
  // under one lock.
  out.lock_exclusive();

  // Under the lock: the table as it is now, which must be the table that was opened.
  const OpenedTable now = open_table(table.files.db);
  // open_table goes by the path, while the lock and the writes go by the descriptor. If a rename
  // swapped the file in between, inode or device differ, and the update would land in a file that
  // no longer has this name.
  struct stat named {};
  if (::stat(file.c_str(), &named) != 0 || named.st_ino != st.st_ino || named.st_dev != st.st_dev)
    fail(ErrorKind::Refused, file, "the file was replaced while it was being opened for writing; open the table again");
  if (!same_layout(table.header, now.header))
    fail(ErrorKind::Refused, file, "the table's layout changed since it was opened; open the table again");
  check_first_record_update(now, updates);

  const TableHeader& h = now.header;
  const std::uint64_t block_offset = block_file_offset(h, h.first_block);
  const std::vector<std::uint8_t> stored = out.read(block_offset, static_cast<std::size_t>(h.block_size));
  // `stored` stays as it is on disk, still encrypted if the table is, so that replace() can put it
  // back unchanged.
  std::vector<std::uint8_t> block = stored;
  const auto block_number = static_cast<std::uint32_t>(h.first_block);
  if (h.encrypted) decrypt_block(block, h.encryption_key, block_number);
  // Bytes 4 and 5 hold, low byte first, the signed offset of the last record, counted from the end
  // of the 6-byte block header. For 50-byte records, 100 means three records and -50 means an
  // empty block.
  const int last_record = static_cast<std::int16_t>(block[4] | (block[5] << 8));
  if (last_record < 0) fail(ErrorKind::Refused, file, "the first data block holds no record to change");
  // The last record must fit in the block and start on a record boundary. In a 2048-byte block
  // with 50-byte records the limit is 2048 - 6 - 50 = 1992, so 1950 passes, while 1960 and 2000
  // are refused.
  if (last_record > h.block_size - 6 - h.record_size || last_record % h.record_size != 0)
    fail(ErrorKind::Corrupt, file, "the first data block's last-record offset " + std::to_string(last_record) + " is impossible");

  std::size_t low = block.size(), high = 0;
  for (const FieldUpdate& u : updates) {
    const std::size_t at = 6 + field_offset_in_record(h, u.field);
    const auto width = static_cast<std::size_t>(h.fields[static_cast<std::size_t>(u.field)].record_bytes);
    encode_alpha(std::span<std::uint8_t>(block).subspan(at, width), u.bytes);
    // Widens the range to cover this field: changes at 16..26 and 40..50 give low 16 and high 50,
    // so 34 bytes are written.
    low = std::min(low, at);
    high = std::max(high, at + width);
  }

  if (h.encrypted) {
    encrypt_block(block, h.encryption_key, block_number);
    out.replace(block_offset, stored, block);
  } else {
    // One write from the first changed byte to the last; fields in between get back the bytes
    // just read under the lock.
    out.replace(block_offset + low, std::span<const std::uint8_t>(stored).subspan(low, high - low),
                std::span<const std::uint8_t>(block).subspan(low, high - low));
  }
}

}  // namespace paradox
