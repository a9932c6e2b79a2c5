#pragma once
// The table definition that the listing generator reads.
//
// The generator sees a table's structure only through these five operations,
// and calls them in this order: the field names (for the count), the field
// definition at each position, the index refresh, then the index count and
// the index definition at each position. Each member of a definition is read
// by a fresh call, so a definition that changes while it is read is seen as it
// is at that moment. Any operation may throw; the generator lets it through.
#include <vector>

#include "platform/bde/db_types.h"
#include "platform/rtl/strings.h"

class TableDefinition {
public:
    virtual ~TableDefinition() = default;

    // 1. Replaces the entries of list with the table's field names, in field order.
    virtual void GetFieldNames(TStrings& list) = 0;
    // 2. The definition of the field at position i (0-based, below the field count).
    virtual const TFieldDef& GetFieldDef(int i) = 0;
    // 3. Reads the table's index definitions in; replaces the entries of list
    //    with the index names.
    virtual void GetIndexNames(TStrings& list) = 0;
    // 4. The number of index definitions.
    virtual int GetIndexCount() = 0;
    // 5. The definition of the index at position j (0-based, below the count).
    virtual const TIndexDef& GetIndexDef(int j) = 0;
};

// A table definition held in memory: for tests, and for structures that come
// from elsewhere than an open table (a definition file, for instance).
class InMemoryTableDefinition : public TableDefinition {
public:
    InMemoryTableDefinition() = default;
    InMemoryTableDefinition(std::vector<TFieldDef> fields, std::vector<TIndexDef> indexes)
        : fields_(std::move(fields)), indexes_(std::move(indexes)) {}

    void GetFieldNames(TStrings& list) override;
    const TFieldDef& GetFieldDef(int i) override;
    void GetIndexNames(TStrings& list) override;
    int GetIndexCount() override { return static_cast<int>(indexes_.size()); }
    const TIndexDef& GetIndexDef(int j) override;

    std::vector<TFieldDef>& Fields() { return fields_; }
    std::vector<TIndexDef>& Indexes() { return indexes_; }
    const std::vector<TFieldDef>& Fields() const { return fields_; }
    const std::vector<TIndexDef>& Indexes() const { return indexes_; }

private:
    std::vector<TFieldDef> fields_;
    std::vector<TIndexDef> indexes_;
};
