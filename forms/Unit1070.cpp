/*
 * Shows the side-bar colour kept in the CONFIG table and lets the user change it, moving between a
 * normal and an edit state. Edit puts the record into editing; Save posts it or Cancel drops it,
 * and both lead back to the normal state. The value travels through the data-bound text field: the
 * chooser takes its first selection from that field, Save writes the choice back into it, and its
 * changes repaint the panel. The Enabled flag of the Exit button doubles as the mark of the state
 * and decides whether the dialog may close.
 */
#include "forms/Unit1070.h"

#include "forms/handlers.h"
#include "settings/sidebar_color.h"

TConfiguration* Configuration = nullptr;

namespace {
// Holds handlers that take just the sender. FormCloseRequest has a second parameter, so it does
// not fit HandlerEntry and is bound with a lambda in the constructor.
const HandlerEntry<TConfiguration> kHandlers[] = {
    {"FormActivate", &TConfiguration::FormActivate},
    {"btn_editClick", &TConfiguration::btn_editClick},
    {"btn_saveClick", &TConfiguration::btn_saveClick},
    {"btn_cancelClick", &TConfiguration::btn_cancelClick},
    {"btn_exitClick", &TConfiguration::btn_exitClick},
    {"fld_sidebar_colorChange", &TConfiguration::fld_sidebar_colorChange},
    {"ColorBox1Change", &TConfiguration::ColorBox1Change},
};

// Makes one button of the left column, owned by `owner`, which frees it. Left edge and size are
// fixed, so a caller gives just the top: steps of 25, equal to the height, stack the buttons
// without gaps (24, 49, 74 and on to 149).
TButton* button(TComponent* owner, TWinControl* parent, const char* name, int top, const char* caption) {
    auto* b = new TButton(owner);
    b->Name = name;
    b->Parent = parent;
    b->SetBounds(16, top, 147, 25);
    b->Caption = caption;
    return b;
}

}  // namespace

// ---- layout ----------------------------------------------------------------

TConfiguration::TConfiguration(TComponent* Owner) : TForm(Owner) {
    BeginLoading();
    Name = "Configuration";
    Caption = "";
    BorderStyle = bsSingle;
    BorderIcons = TBorderIcons();
    Position = poDesktopCenter;
    ClientWidth = 753;
    ClientHeight = 305;
    Color = clBtnFace;
    Font->Name = "MS Sans Serif";
    Font->Height = -11;
    Font->Color = clWindowText;
    OnActivate = BindByName(this, kHandlers, "FormActivate");
    // The lambda keeps a plain pointer to the form, which holds good because the form itself
    // stores the lambda.
    OnCloseRequest = [this](TObject* Sender, bool& CanClose) { FormCloseRequest(Sender, CanClose); };

    Label14 = new TLabel(this);
    Label14->Name = "Label14";
    Label14->Parent = this;
    Label14->SetBounds(184, 8, 151, 24);
    Label14->Caption = "SIDEBAR COLOR";
    Label14->Font->Name = "MS Sans Serif";
    Label14->Font->Height = -19;

    Label15 = new TLabel(this);
    Label15->Name = "Label15";
    Label15->Parent = this;
    Label15->SetBounds(360, 264, 170, 20);
    Label15->Caption = "Default is: clLime";
    Label15->Font->Name = "MS Sans Serif";
    Label15->Font->Height = -17;
    Label15->Font->Style = TFontStyles() << fsBold;
    Label15->Font->Color = clRed;
    Label15->Visible = false;

    Panel1 = new TPanel(this);
    Panel1->Name = "Panel1";
    Panel1->Parent = this;
    Panel1->SetBounds(0, 0, 176, 305);
    Panel1->Caption = "";
    Panel1->Color = clLime;
    Panel1->BevelInner = bvRaised;
    Panel1->BevelOuter = bvRaised;

    Image1 = new TImage(this);
    Image1->Name = "Image1";
    Image1->Parent = Panel1;
    Image1->SetBounds(8, 192, 161, 105);
    Image1->Stretch = true;
    Image1->Picture->LoadFromResource("config_banner.bmp");

    GroupBox3 = new TGroupBox(this);
    GroupBox3->Name = "GroupBox3";
    GroupBox3->Parent = Panel1;
    GroupBox3->SetBounds(8, 8, 161, 177);
    GroupBox3->Caption = "> EDITING RECORDS <";

    btn_add = button(this, this, "btn_add", 24, "Add");
    btn_add->Enabled = false;
    btn_edit = button(this, this, "btn_edit", 49, "Edit");
    btn_edit->OnClick = BindByName(this, kHandlers, "btn_editClick");
    btn_delete = button(this, this, "btn_delete", 74, "Delete");
    btn_delete->Enabled = false;
    btn_save = button(this, this, "btn_save", 99, "Save");
    btn_save->OnClick = BindByName(this, kHandlers, "btn_saveClick");
    btn_cancel = button(this, this, "btn_cancel", 124, "Cancel");
    btn_cancel->OnClick = BindByName(this, kHandlers, "btn_cancelClick");
    btn_exit = button(this, this, "btn_exit", 149, "Exit");
    btn_exit->OnClick = BindByName(this, kHandlers, "btn_exitClick");

    fld_sidebar_color = new TDBEdit(this);
    fld_sidebar_color->Name = "fld_sidebar_color";
    fld_sidebar_color->Parent = this;
    fld_sidebar_color->SetBounds(184, 32, 153, 21);
    fld_sidebar_color->OnChange = BindByName(this, kHandlers, "fld_sidebar_colorChange");
    // In the edit state the chooser covers the field: Tab does not stop on
    // a control the user cannot see.
    fld_sidebar_color->TabStop = false;

    ColorBox1 = new TColorBox(this);
    ColorBox1->Name = "ColorBox1";
    ColorBox1->Parent = this;
    // Same left, top and width as the text field and one pixel taller (22 against 21), so the
    // chooser hides the field whenever it is visible.
    ColorBox1->SetBounds(184, 32, 153, 22);
    ColorBox1->ItemHeight = 16;
    ColorBox1->Visible = false;
    ColorBox1->OnChange = BindByName(this, kHandlers, "ColorBox1Change");

    ds_config = new TDataSource(this);
    ds_config->Name = "ds_config";

    // Created without an Owner, so the form does not free it; the destructor has to.
    table_config = new TTable();
    table_config->DatabaseName = kConfigDatabase;
    table_config->TableName = "CONFIG.db";
    ds_config->DataSet = table_config;
    fld_sidebar_color->DataSource = ds_config;
    fld_sidebar_color->DataField = kSideBarColorField;

    // The tab order: the six buttons, the text field, the chooser.
    int order = 0;
    // The element type is spelled out because the entries are pointers to different classes, from
    // which a bare braced list could not deduce a common type.
    for (TWinControl* c : std::initializer_list<TWinControl*>{btn_add, btn_edit, btn_delete, btn_save, btn_cancel,
                                                              btn_exit, fld_sidebar_color, ColorBox1})
        c->TabOrder = order++;

    keep_sidebar_text_readable(Panel1);
    // Opened after the data source and the field are linked to the table and after Panel1 exists,
    // since the field's change handler paints that panel.
    open_config_table(*table_config);
    EndLoading();
}

// The links are cut before the table is deleted. The field and the data source belong to the form
// and are destroyed after this body has run, so until then they would hold a pointer to a deleted
// table.
TConfiguration::~TConfiguration() {
    fld_sidebar_color->DataSource = nullptr;
    ds_config->DataSet = nullptr;
    delete table_config;
}

// ---- the two display states -------------------------------------------------

void TConfiguration::FormActivate(TObject*) {
    // The constructor leaves Save and Cancel enabled; it is the activation that puts the controls
    // into the normal state.
    flds_normal();
    btns_normal();
}

// Add and Delete have no click handler and stay disabled in both states. Enabling Exit here also
// allows the dialog to close again, as FormCloseRequest reads that flag.
void TConfiguration::btns_normal() {
    btn_add->Enabled = false;
    btn_edit->Enabled = true;
    btn_delete->Enabled = false;
    btn_save->Enabled = false;
    btn_cancel->Enabled = false;
    btn_exit->Enabled = true;
    Label15->Visible = false;
}

// Hiding the chooser uncovers the text field, which then shows the stored colour but takes no
// input.
void TConfiguration::flds_normal() {
    fld_sidebar_color->Enabled = false;
    ColorBox1->Enabled = false;
    ColorBox1->Visible = false;
}

// Disabling Exit also blocks the other ways of closing, so an edit has to end through Save or
// Cancel. Delete needs no line here, as btns_normal has already disabled it.
void TConfiguration::btns_edit_add() {
    btn_add->Enabled = false;
    btn_edit->Enabled = false;
    btn_save->Enabled = true;
    btn_cancel->Enabled = true;
    btn_exit->Enabled = false;
    Label15->Visible = true;
}

void TConfiguration::flds_edit() {
    fld_sidebar_color->Enabled = true;
    ColorBox1->Top = 32;
    ColorBox1->Left = 184;
    ColorBox1->Enabled = true;
    ColorBox1->Visible = true;
    // IndexOf gives -1 when the stored text is not in the chooser's list. Nothing is selected
    // then, and Save refuses until the user picks an entry.
    ColorBox1->ItemIndex = ColorBox1->Items->IndexOf(fld_sidebar_color->Text);
}

// ---- handlers ----------------------------------------------------------------

void TConfiguration::btn_editClick(TObject*) {
    // The record first: when another program holds it, the refusal leaves
    // every control as it was, in the normal state.
    table_config->Edit();
    btns_edit_add();
    flds_edit();
}

void TConfiguration::btn_saveClick(TObject*) {
    const int index = ColorBox1->ItemIndex;
    // With nothing chosen there is no identifier to store: refuse, and stay in
    // the edit state with nothing written.
    if (index < 0) throw Exception("Choose a colour in the list first, or press Cancel.");
    const AnsiString ident = ColorBox1->Items->Get(index);
    // The choice goes through the bound field, so it has to be set before Post writes the record.
    fld_sidebar_color->Text = ident;
    // Post comes before the switch to the normal state: if it throws, Save and Cancel stay enabled
    // and the user can try again or give up.
    table_config->Post();
    btns_normal();
    flds_normal();
}

void TConfiguration::btn_cancelClick(TObject*) {
    // Drops the pending change to the record, so nothing chosen since Edit is stored.
    table_config->Cancel();
    btns_normal();
    flds_normal();
}

// Close still asks FormCloseRequest, which agrees because this button can be clicked just while it
// is enabled.
void TConfiguration::btn_exitClick(TObject*) { Close(); }

// The title bar's close button, Alt+F4 and Esc act as Exit does: in the normal
// state they close the dialog, in the edit state they keep the edit.
void TConfiguration::FormCloseRequest(TObject*, bool& CanClose) { CanClose = btn_exit->Enabled; }

// The panel follows the text of the field, so the new colour that Save assigns reaches the panel
// through this handler.
void TConfiguration::fld_sidebar_colorChange(TObject*) { apply_sidebar_color(Panel1, fld_sidebar_color->Text); }

void TConfiguration::ColorBox1Change(TObject*) { apply_sidebar_color(Panel1, fld_sidebar_color->Text); }
