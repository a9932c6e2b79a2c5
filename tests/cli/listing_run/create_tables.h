#pragma once
// The least a form needs for the listing's method to build: the table component Table1 and
// the text field fld_directory that names the folder.
#include "platform/bde/session.h"
#include "platform/bde/table.h"

#define __fastcall

class TObject {
public:
    virtual ~TObject() = default;
};

struct TDirectoryField {
    AnsiString Text;
};

class TCreate_Tables : public TObject {
public:
    TTable* Table1 = nullptr;
    TDirectoryField* fld_directory = nullptr;

    void __fastcall create_stock_table(TObject* Sender);
};
