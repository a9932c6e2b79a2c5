#pragma once
// TCustomEdit and TEdit: a one-line text field.
//
// OnChange runs after every change of the text: typed by the user, or set by
// code through Text (then it runs within that assignment, so an exception from
// the handler reaches the code that set the text). Setting the text it already
// has changes nothing.
#include "platform/vcl/control.h"

class TCustomEdit : public TWinControl {
public:
    TProperty<AnsiString> Text;
    TProperty<bool> ReadOnly;
    TProperty<int> MaxLength;
    TNotifyEvent OnChange;

    void SelectAll();
    void Clear() { Text = ""; }

protected:
    explicit TCustomEdit(TComponent* AOwner);
    void ApplyColor() override;

    virtual AnsiString GetText() const;
    virtual void SetText(const AnsiString& v);
    virtual bool GetReadOnly() const { return read_only_; }
    virtual void SetReadOnly(bool v);
    // Shows text without raising anything; true when it changed.
    bool ShowText(const AnsiString& text);
    // The user typed: the text is already shown.
    virtual void UserEdited();
    virtual void Change();
    void UpdateReadOnly(bool effective);

private:
    int GetMaxLength() const;
    void SetMaxLength(int v);
    bool read_only_ = false;
};

class TEdit : public TCustomEdit {
public:
    explicit TEdit(TComponent* AOwner) : TCustomEdit(AOwner) {}
};
