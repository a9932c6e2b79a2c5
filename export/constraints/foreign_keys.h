#pragma once
// The referential-integrity rules of the tables' .VAL files, made foreign keys where both
// tables are exported and their rows agree with the rule.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "export/writer.h"
#include "paradox/validity.h"

namespace exporter {

// The rules under which one table of the export refers to others.
struct TableRules {
    std::string table;     // the table's name in the export, as export_table is given it
    std::string val_file;  // the .VAL the rules come from, for messages
    std::vector<paradox::ReferenceRule> rules;
};

// A writer that passes everything to `inner` and keeps, on the way, what the rules of `plan`
// need: the referring fields of each rule's table and the key of each master. When every table
// was tried (finish), each rule whose table and master were both written becomes a foreign key
// on `inner` (named after the rule), before inner's finish. A master field list that is not
// the master's whole key, fields of other types, a field the table no longer has, or a master
// that is not in the export give `warn` a line and no foreign key; records whose values the
// master's key does not hold (NULL in a referring field is no reference) give `loss` a line
// naming them, and no foreign key. Rows are not kept, only the referring values and the keys.
// Both are given the referring table's name in the export and the line.
using TableMessage = std::function<void(const std::string& table, const std::string& message)>;
std::unique_ptr<ExportWriter> foreign_keys(std::unique_ptr<ExportWriter> inner, std::vector<TableRules> plan, TableMessage warn,
                                           TableMessage loss);

}  // namespace exporter
