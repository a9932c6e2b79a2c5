#pragma once
// Rows in PostgreSQL's COPY text format, as both PostgreSQL targets send them.
#include <string>
#include <vector>

#include "export/writer.h"

namespace exporter {

// Appends one row to `out`: fields separated by a tab, the row ended by a newline, NULL as
// \N, backslash escapes for backslash, tab, newline and carriage return, booleans as t/f,
// blobs as bytea hex. No value can end a field or a row early, nor the data block.
void append_copy_row(std::string& out, const std::vector<Cell>& cells);

}  // namespace exporter
