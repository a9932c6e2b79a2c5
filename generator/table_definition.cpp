/*
 * Serves a table definition from two vectors in memory, rebuilding the name lists on each call and
 * throwing when a position is out of range.
 */
#include "generator/table_definition.h"

#include "platform/rtl/exception.h"

void InMemoryTableDefinition::GetFieldNames(TStrings& list) {
    list.Clear();
    for (const auto& f : fields_) list.Add(f.Name);
}

const TFieldDef& InMemoryTableDefinition::GetFieldDef(int i) {
    if (i < 0 || i >= static_cast<int>(fields_.size()))
        throw Exception("Field definition index out of range (" + IntToStr(i) + ")");
    // The reference points into the vector, so adding or removing entries through Fields() can
    // leave it dangling.
    return fields_[static_cast<size_t>(i)];
}

void InMemoryTableDefinition::GetIndexNames(TStrings& list) {
    list.Clear();
    for (const auto& ix : indexes_) list.Add(ix.Name);
}

const TIndexDef& InMemoryTableDefinition::GetIndexDef(int j) {
    if (j < 0 || j >= static_cast<int>(indexes_.size()))
        throw Exception("Index definition index out of range (" + IntToStr(j) + ")");
    return indexes_[static_cast<size_t>(j)];
}
