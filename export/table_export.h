#pragma once
// One table's structure and records through a writer: every record decoded into cells, blob
// values read from the .MB, and the place of any value that cannot go across.
#include <cstdint>
#include <string>
#include <unordered_map>

#include "export/common/dialect.h"
#include "export/writer.h"
#include "paradox/table_files.h"

namespace exporter {

// What an export tells the program that runs it; the library itself never prints.
class ExportObserver {
public:
    virtual ~ExportObserver() = default;
    // A table starts; it holds `records` by its header.
    virtual void table_started(const std::string& name, std::uint64_t records) { (void)name, (void)records; }
    // `done` records of the table went across.
    virtual void records_done(std::uint64_t done) { (void)done; }
    // A value or a constraint that did not go across as stored (a blob kept only in a missing
    // .MB, a key made a unique index), as one line. The table is still exported.
    virtual void loss(const std::string& message) { (void)message; }
};

// Exports the opened table `opened` of `folder` under `name` (UTF-8), its text in `codepage`.
// First every record's key is looked at: a key that two records share fails the table before
// anything is written, and blanks in a key make it a unique index (a loss). Then it begins the
// table on `writer`, gives it every row, and ends it. The names it makes are checked
// against `taken` (see check_names) and added to it. Returns the records written. Throws
// ExportError naming the file and the place (block, record, field); the caller aborts the table
// on the writer then. A writer's TargetError passes through.
std::uint64_t export_table(const paradox::OpenedTable& opened, const paradox::FolderSnapshot& folder, const std::string& name,
                           int codepage, ExportWriter& writer, Dialect dialect,
                           std::unordered_map<std::string, std::string>& taken, ExportObserver& observer);

}  // namespace exporter
