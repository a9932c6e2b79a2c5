#pragma once
// The listing: source text that rebuilds one table's structure on a table
// component of the developer's sample form.
#include "generator/table_definition.h"
#include "platform/rtl/strings.h"

// Appends the listing of table `table_name` with the structure `definition`
// to `lines`, one complete line at a time: 30 fixed lines, a line per field,
// the index-clearing line, a line per index that has at least one of the five
// listed options (with every_index, a line for every index, "TIndexOptions()"
// alone for one without them), and six closing lines. Names pass into the text
// unchanged.
// Neither reads nor clears what `lines` held before.
//
// An exception from the definition ends the run where it happens and is
// passed on; every line appended before it stays, and no partial line is
// ever appended.
void write_create_statements(const AnsiString& table_name, TableDefinition& definition, TStrings& lines,
                             bool every_index = false);
