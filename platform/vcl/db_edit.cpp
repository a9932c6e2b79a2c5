/*
 * Ties an edit field to one field of a data set: DataChanged carries the value from the record to
 * the screen, and WriteField carries it back. The writing_ flag keeps the two from feeding each
 * other.
 */
#include "platform/vcl/db_edit.h"

TDBEdit::TDBEdit(TComponent* AOwner)
    : TCustomEdit(AOwner),
      DataSource(this, &TDBEdit::GetDataSource, &TDBEdit::SetDataSource),
      DataField(this, &TDBEdit::GetDataField, &TDBEdit::SetDataField) {
    UpdateReadOnly(true);
}

TDBEdit::~TDBEdit() {
    if (source_) source_->RemoveLink(link_);
}

void TDBEdit::SetDataSource(TDataSource* ds) {
    if (ds == source_) return;
    if (source_) source_->RemoveLink(link_);
    source_ = ds;
    if (source_)
        link_ = source_->AddLink([this] { DataChanged(); }, [this] {
            // Cleared first, so that DataChanged shows an empty field and does not read from a
            // source being destroyed.
            source_ = nullptr;
            DataChanged();
        });
    DataChanged();
}

void TDBEdit::SetDataField(const AnsiString& f) {
    field_ = f;
    DataChanged();
}

bool TDBEdit::Editing() const { return source_ && source_->State() == dsEdit; }

void TDBEdit::DataChanged() {
    // A write to the data set can notify this field in turn; showing the value then would replace
    // the text during the user's typing.
    if (writing_ || Loading()) return;
    UpdateReadOnly(own_read_only_ || !Editing());
    AnsiString text;
    if (source_ && source_->State() != dsInactive && !field_.empty()) text = source_->DataSet.Get()->GetFieldText(field_);
    if (ShowText(text)) Change();
}

void TDBEdit::WriteField() {
    if (!Editing() || field_.empty()) return;
    writing_ = true;
    try {
        source_->DataSet.Get()->SetFieldText(field_, GetText());
    } catch (...) {
        // Reset on failure as well, or the field would ignore every later change of the record.
        writing_ = false;
        throw;
    }
    writing_ = false;
}

void TDBEdit::SetText(const AnsiString& v) {
    if (!ShowText(v)) return;
    WriteField();
    Change();
}

void TDBEdit::UserEdited() {
    WriteField();
    Change();
}

void TDBEdit::SetReadOnly(bool v) {
    own_read_only_ = v;
    UpdateReadOnly(v || !Editing());
}
