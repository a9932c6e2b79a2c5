#pragma once
// Names as PostgreSQL users type them without quotes: lower case, letters, digits and
// underscores.
#include <memory>
#include <string>

#include "export/common/dialect.h"
#include "export/writer.h"

namespace exporter {

// ASCII letters lowered, every other ASCII character but digits and '_' made '_', a leading
// digit given a '_' before it; bytes above ASCII (letters of UTF-8 text) kept, as PostgreSQL
// takes them in a name without quotes. "Cust No" becomes "cust_no", "2nd" "_2nd".
std::string lower_case_name(const std::string& name);

// A writer that gives `inner` every table with its table, column and index names made
// lower_case_name, after checking that no two of the names it makes collide in `dialect` (the
// check the export makes of the names as they were, made again after folding). Throws
// ExportError naming both places of a collision.
std::unique_ptr<ExportWriter> lower_case_names(std::unique_ptr<ExportWriter> inner, Dialect dialect);

}  // namespace exporter
