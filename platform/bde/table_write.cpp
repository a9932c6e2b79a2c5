// The write side of TTable: posting an edited record and creating tables.
#include "platform/bde/table.h"

#include "platform/rtl/exception.h"

void TTable::Post() {
    if (!editing_) throw Exception(TableName + ": Dataset not in edit or insert mode");
    throw Exception(TableName + ": posting is not available in this build");
}

void TTable::CreateTable() { throw Exception(TableName + ": creating tables is not available in this build"); }
