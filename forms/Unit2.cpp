/*
 * Turns a table picked through two drop-down lists into its create statements, shown in the memo
 * and copied to the clipboard. Choosing a database fills the table list; choosing a table reopens
 * Table1 on it, lists its fields and passes it, wrapped in a TTableDefinition, to
 * write_create_statements. A second table object, table_config, stays on the configuration and
 * supplies the side-bar colour at activation. A database has to be chosen before a table, because
 * show_fields reads both selections.
 */
#include "forms/Unit2.h"

#include "forms/handlers.h"
#include "generator/create_statements.h"
#include "generator/ttable_definition.h"
#include "settings/sidebar_color.h"

TCreate_Statements* Create_Statements = nullptr;

namespace {
// The constructor looks its event names up here, so a renamed entry has to be changed in both
// places or creating the dialog throws Exception.
const HandlerEntry<TCreate_Statements> kHandlers[] = {
    {"FormActivate", &TCreate_Statements::FormActivate},
    {"fld_databasesChange", &TCreate_Statements::fld_databasesChange},
    {"fld_tablesChange", &TCreate_Statements::fld_tablesChange},
};

// Replaces the whole style set, so styles set earlier on the font are lost. A negative height,
// such as -13, gives the character height in pixels without the internal leading.
void bold_font(TFont* f, int height, bool underline = false) {
    f->Name = "MS Sans Serif";
    f->Height = height;
    TFontStyles style = TFontStyles() << fsBold;
    if (underline) style << fsUnderline;
    f->Style = style;
}

// The position counts from `parent`, which need not be the label's Owner: Label3 is owned by the
// form but placed inside Panel1.
void fixed_label(TLabel* l, TWinControl* parent, const char* name, int left, int top, int width, int height,
                 const char* caption) {
    l->Name = name;
    l->Parent = parent;
    l->SetBounds(left, top, width, height);
    l->Caption = caption;
}

// The csDropDownList style lets the user pick an entry but not type one, so a choice can be read
// back through ItemIndex, which is -1 while nothing is chosen. With Sorted off the names keep the
// order in which they are assigned.
void drop_down_list(TComboBox* c, TWinControl* parent, const char* name, int left, int top, int tab_order) {
    c->Name = name;
    c->Parent = parent;
    c->SetBounds(left, top, 385, 21);
    c->Style = csDropDownList;
    c->ItemHeight = 13;
    c->Sorted = false;
    c->TabOrder = tab_order;
}

}  // namespace

// ---- layout ----------------------------------------------------------------

TCreate_Statements::TCreate_Statements(TComponent* Owner) : TForm(Owner) {
    BeginLoading();
    Name = "Create_Statements";
    Caption = "";
    SetBounds(8, 109, 1011, 605);
    Position = poDesktopCenter;
    BorderStyle = bsSizeable;
    BorderIcons = TBorderIcons() << biSystemMenu << biMinimize << biMaximize;
    Color = clBtnFace;
    Font->Name = "MS Sans Serif";
    Font->Height = -11;
    Font->Color = clWindowText;
    OnActivate = BindByName(this, kHandlers, "FormActivate");
    // Never smaller than laid out; larger, the pane, the field list and the
    // side bar take the room.
    Constraints.MinWidth = 1011;
    Constraints.MinHeight = 605;

    Panel1 = new TPanel(this);
    Panel1->Name = "Panel1";
    Panel1->Parent = this;
    Panel1->SetBounds(0, 0, 176, 569);
    Panel1->BevelInner = bvRaised;
    Panel1->BevelOuter = bvRaised;
    Panel1->Color = clLime;
    Panel1->Caption = "";
    Panel1->TabOrder = 0;
    Panel1->Anchors = TAnchors() << akLeft << akTop << akBottom;

    fld_databases = new TComboBox(this);
    drop_down_list(fld_databases, this, "fld_databases", 184, 24, 1);
    fld_databases->OnChange = BindByName(this, kHandlers, "fld_databasesChange");

    Label1 = new TLabel(this);
    fixed_label(Label1, this, "Label1", 184, 8, 292, 16, "DATABASES (DSN) ON THIS COMPUTER");
    bold_font(Label1->Font, -13);

    fld_tables = new TComboBox(this);
    drop_down_list(fld_tables, this, "fld_tables", 576, 24, 2);
    fld_tables->OnChange = BindByName(this, kHandlers, "fld_tablesChange");

    Label2 = new TLabel(this);
    fixed_label(Label2, this, "Label2", 576, 8, 277, 16, "TABLES ASSOCIATED WITH THIS DSN");
    bold_font(Label2->Font, -13);

    Memo1 = new TMemo(this);
    Memo1->Name = "Memo1";
    Memo1->Parent = this;
    Memo1->SetBounds(184, 56, 809, 505);
    Memo1->Font->Name = "Courier New";
    Memo1->Font->Height = -11;
    Memo1->ReadOnly = true;
    Memo1->ScrollBars = ssBoth;
    Memo1->WordWrap = false;
    Memo1->Lines->Add("Memo1");
    Memo1->TabOrder = 3;
    Memo1->Anchors = TAnchors() << akLeft << akTop << akRight << akBottom;

    // Neither table has an Owner, so the destructor deletes both. The names set on Table1 are a
    // starting value: it is not opened here, and show_fields points it at the chosen table.
    Table1 = new TTable();
    Table1->DatabaseName = kConfigDatabase;
    Table1->TableName = "CONFIG.DB";

    table_config = new TTable();
    table_config->DatabaseName = kConfigDatabase;
    table_config->TableName = "CONFIG.DB";

    DataSource1 = new TDataSource(this);
    DataSource1->Name = "DataSource1";
    // Mind the pairing: DataSource1 serves table_config, while ds_config serves Table1.
    DataSource1->DataSet = table_config;

    ds_config = new TDataSource(this);
    ds_config->Name = "ds_config";
    ds_config->DataSet = Table1;

    ListBox_Fields = new TListBox(this);
    ListBox_Fields->Name = "ListBox_Fields";
    ListBox_Fields->Parent = this;
    // Lies over Panel1 but is a child of the form. It has the same anchors as the panel, so the
    // two grow together, and its bottom edge meets that of the memo: 152 + 409 and 56 + 505 are
    // both 561.
    ListBox_Fields->SetBounds(8, 152, 161, 409);
    ListBox_Fields->ItemHeight = 13;
    ListBox_Fields->Sorted = false;
    ListBox_Fields->TabOrder = 4;
    ListBox_Fields->Anchors = TAnchors() << akLeft << akTop << akBottom;

    Image1 = new TImage(this);
    Image1->Name = "Image1";
    Image1->Parent = Panel1;
    Image1->SetBounds(8, 8, 161, 113);
    Image1->Stretch = true;
    Image1->Picture->LoadFromResource("banner.bmp");

    Label3 = new TLabel(this);
    fixed_label(Label3, Panel1, "Label3", 8, 128, 159, 16, "FIELDS IN THE TABLE");
    bold_font(Label3->Font, -13, true);

    keep_sidebar_text_readable(Panel1);
    // FormActivate reads the colour field from this table, so it has to be open before the dialog
    // is shown.
    open_config_table(*table_config);
    EndLoading();
}

// The data sources are owned by the form and outlive this body, so they let go of the tables
// before these are deleted.
TCreate_Statements::~TCreate_Statements() {
    DataSource1->DataSet = nullptr;
    ds_config->DataSet = nullptr;
    delete Table1;
    delete table_config;
}

// ---- handlers ----------------------------------------------------------------

void TCreate_Statements::FormActivate(TObject*) {
    // Read again at each activation rather than once in the constructor.
    apply_sidebar_color(Panel1, table_config->FieldByName(kSideBarColorField)->AsString());
    Load_Database_List();
}

void TCreate_Statements::Load_Database_List() {
    TStringList names;
    Session->GetDatabaseNames(names);
    fld_databases->Items->Assign(names);
    // Refilling the list drops the choice of database. The table list is left as it was, which is
    // why fld_tablesChange checks for a database first.
    fld_databases->ItemIndex = -1;
}

void TCreate_Statements::Load_Table_List() {
    // Emptied before the lookup, so that if reading the names throws, tables of the previous
    // database are not left on offer.
    fld_tables->Items->Clear();
    const AnsiString database = fld_databases->Items->Get(fld_databases->ItemIndex);
    TStringList names;
    // The pattern limits the list to .db tables; the two false arguments ask for names without
    // their extension and for no system tables.
    Session->GetTableNames(database, "*.db", false, false, names);
    fld_tables->Items->Assign(names);
    fld_tables->ItemIndex = -1;
}

void TCreate_Statements::fld_databasesChange(TObject*) {
    Load_Table_List();
    // The fields and the listing describe a table of the previous database, so they go as soon as
    // another one is chosen.
    ListBox_Fields->Items->Clear();
    Memo1->Lines->Clear();
}

void TCreate_Statements::show_fields() {
    Memo1->Lines->Clear();
    ListBox_Fields->Items->Clear();
    const AnsiString database = fld_databases->Items->Get(fld_databases->ItemIndex);
    // A table has to be closed before its database or table name can change. It is opened again
    // below and left open, for the definition that fld_tablesChange builds from it.
    Table1->Active = false;
    Table1->DatabaseName = database;
    const AnsiString table = fld_tables->Items->Get(fld_tables->ItemIndex);
    Table1->TableName = table;
    Table1->Active = true;
    TStringList names;
    Table1->GetFieldNames(names);
    for (int i = 0; i < names.Count(); ++i) ListBox_Fields->Items->Add(names[i]);
}

void TCreate_Statements::fld_tablesChange(TObject*) {
    // After a later activation the table list can still hold the tables of
    // a database that is no longer chosen: refuse before anything changes.
    if (fld_databases->ItemIndex < 0)
        throw Exception("No database is chosen. Choose a database first, then one of its tables.");
    const AnsiString table_name = fld_tables->Items->Get(fld_tables->ItemIndex);
    ListBox_Fields->Items->Clear();
    Memo1->Lines->Clear();
    ListBox_Fields->Items->Clear();
    // Has to come before the definition, which is built on Table1 as this call leaves it. If the
    // table cannot be opened, the exception leaves the pane and the field list empty and the
    // clipboard untouched.
    show_fields();
    TTableDefinition definition(*Table1);
    write_create_statements(table_name, definition, *Memo1->Lines);
    // CopyToClipboard takes just the selected text, so the whole listing is selected first.
    Memo1->SelectAll();
    Memo1->CopyToClipboard();
    Application->MessageBox("\n\nCommands copied to clipboard\n\n", "", 0);
}
