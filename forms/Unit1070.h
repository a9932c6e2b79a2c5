/*
 * Declares a form whose display methods, the btns_ and flds_ pairs, are combined by the click
 * handlers to switch between viewing and editing one table record.
 */
#pragma once
// The Configuration dialog: view and change the side-bar colour.
#include "platform/bde/table.h"
#include "platform/vcl/all.h"

class TConfiguration : public TForm {
public:
    explicit TConfiguration(TComponent* Owner);
    ~TConfiguration() override;

    // Components, in the order the form creates them.
    TLabel* Label14;
    TLabel* Label15;
    TPanel* Panel1;
    TImage* Image1;
    TGroupBox* GroupBox3;
    TButton* btn_add;
    TButton* btn_edit;
    TButton* btn_delete;
    TButton* btn_save;
    TButton* btn_cancel;
    TButton* btn_exit;
    TDBEdit* fld_sidebar_color;
    TColorBox* ColorBox1;
    TDataSource* ds_config;
    // Has no Owner, unlike the components above; the destructor deletes it.
    TTable* table_config;

    void FormActivate(TObject* Sender);
    void btns_normal();
    void flds_normal();
    void btns_edit_add();
    void flds_edit();
    void btn_editClick(TObject* Sender);
    void btn_saveClick(TObject* Sender);
    void btn_cancelClick(TObject* Sender);
    void btn_exitClick(TObject* Sender);
    // Sets CanClose to false during an edit, which keeps the dialog open.
    void FormCloseRequest(TObject* Sender, bool& CanClose);
    void fld_sidebar_colorChange(TObject* Sender);
    void ColorBox1Change(TObject* Sender);
};

extern TConfiguration* Configuration;
