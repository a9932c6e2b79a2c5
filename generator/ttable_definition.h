#pragma once
// An open table component as the generator's table definition: each of the
// five operations goes to the table as it is at that moment.
#include "generator/table_definition.h"
#include "platform/bde/table.h"

class TTableDefinition : public TableDefinition {
public:
    explicit TTableDefinition(TTable& table) : table_(table) {}

    void GetFieldNames(TStrings& list) override { table_.GetFieldNames(list); }
    const TFieldDef& GetFieldDef(int i) override { return *table_.FieldDefs->GetFieldDef(i); }
    void GetIndexNames(TStrings& list) override { table_.GetIndexNames(list); }
    int GetIndexCount() override { return table_.IndexDefs->GetCount(); }
    const TIndexDef& GetIndexDef(int j) override { return *table_.IndexDefs->GetIndexDef(j); }

private:
    TTable& table_;
};
