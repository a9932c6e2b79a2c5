#pragma once
// TDBEdit: a one-line text field that shows a field of a data set's current
// record.
//
// It shows the field DataField of DataSource's data set as text, and shows it
// again after every change of the record or of the state (nothing while the
// data set is inactive). It can be changed only while the data set is in
// dsEdit: then text typed by the user or set through Text is handed to the data
// set with SetFieldText at once, so that posting writes it. OnChange runs on
// every change of the text, a record value being shown included; when the
// change came from the data set, an exception from OnChange goes back to the
// code that changed the data set.
//
// While the owner is loading (TComponent::BeginLoading), the field is first
// shown when loading ends, after every handler has been bound.
#include "platform/vcl/data_source.h"
#include "platform/vcl/edit.h"

class TDBEdit : public TCustomEdit {
public:
    explicit TDBEdit(TComponent* AOwner);
    ~TDBEdit() override;

    TProperty<TDataSource*> DataSource;
    TProperty<AnsiString> DataField;

    // Shows the field's value now.
    void DataChanged();

protected:
    void SetText(const AnsiString& v) override;
    bool GetReadOnly() const override { return own_read_only_; }
    void SetReadOnly(bool v) override;
    void UserEdited() override;
    void Loaded() override { DataChanged(); }

private:
    TDataSource* GetDataSource() const { return source_; }
    void SetDataSource(TDataSource* ds);
    AnsiString GetDataField() const { return field_; }
    void SetDataField(const AnsiString& f);
    bool Editing() const;
    void WriteField();

    TDataSource* source_ = nullptr;
    int link_ = 0;
    AnsiString field_;
    bool own_read_only_ = false;
    bool writing_ = false;
};
