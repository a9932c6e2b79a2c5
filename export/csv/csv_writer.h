#pragma once
// The CSV target: one file a table in a folder, RFC 4180, UTF-8.
//
// Each file is "<table>.csv": a header line with the column names (unless data_only), then a
// line per record; fields are separated by commas and lines end in CR LF. A field is quoted
// ("...", a quote in it doubled) when it holds a comma, a quote, a CR or an LF, and an empty
// text is always quoted: an empty field with no quotes is NULL, "" is the empty text (as
// PostgreSQL's COPY ... CSV reads them); in a table of one column a NULL is thus an empty line,
// which a reader that skips blank lines loses. Values: numbers in decimal (reals the shortest text
// that reads back to the same double, "Infinity", "-Infinity", "NaN"), logical values true and
// false, dates YYYY-MM-DD with ISO 8601's astronomical years (0000 is 1 BC, -0044 is 45 BC),
// times HH:MM:SS[.mmm], timestamps "YYYY-MM-DD HH:MM:SS[.mmm]", text and memos as they are,
// binary values (blobs, OLE, graphics, Bytes) as \x followed by two lower-case hex digits a
// byte (PostgreSQL's bytea text). No byte-order mark.
#include <memory>
#include <string>

#include "export/writer.h"

namespace exporter {

struct CsvOptions {
    std::string folder;      // made when missing, with the folders above it
    bool force = false;      // replace a table's file that exists; other files stay
    bool data_only = false;  // no header line
};

// Each table's file is written under a temporary name in the folder and renamed to its own
// name when the table ends, so that it appears whole or not at all; a file that exists is an
// ExportError for that table unless `force`. Throws TargetError when the folder cannot be made
// or is no folder.
std::unique_ptr<ExportWriter> make_csv_writer(const CsvOptions& options);

// One field as the CSV file holds it (without the separator), appended to `out` or returned.
void append_csv_field(std::string& out, const Cell& c);
std::string csv_field(const Cell& c);

}  // namespace exporter
