#pragma once
// The Create Statements dialog: pick a database and one of its tables, see
// the table's fields, and get the table's creation listing in the pane and on
// the clipboard.
#include "platform/bde/table.h"
#include "platform/vcl/all.h"

class TCreate_Statements : public TForm {
public:
    explicit TCreate_Statements(TComponent* Owner);
    ~TCreate_Statements() override;

    // Components, in declaration order.
    TPanel* Panel1;
    TComboBox* fld_databases;
    TLabel* Label1;
    TComboBox* fld_tables;
    TLabel* Label2;
    TMemo* Memo1;
    TDataSource* DataSource1;
    TDataSource* ds_config;
    TTable* Table1;
    TTable* table_config;
    TListBox* ListBox_Fields;
    TImage* Image1;
    TLabel* Label3;

    // Event handlers and the steps they are made of.
    void FormActivate(TObject* Sender);
    void Load_Database_List();
    void Load_Table_List();
    void fld_databasesChange(TObject* Sender);
    void fld_tablesChange(TObject* Sender);
    void show_fields();
};

extern TCreate_Statements* Create_Statements;
