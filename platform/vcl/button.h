#pragma once
// TButton: a push button; OnClick runs when the user presses it: a click, or
// Space, Enter or the keypad's Enter while it has the focus.
#include "platform/vcl/control.h"

class TButton : public TWinControl {
public:
    explicit TButton(TComponent* AOwner);

    TProperty<AnsiString> Caption;
    TNotifyEvent OnClick;

    // Runs OnClick as a press does (nothing when the button is disabled).
    void Click();

protected:
    void ApplyColor() override {}

private:
    AnsiString GetCaption() const { return caption_; }
    void SetCaption(const AnsiString& v);
    AnsiString caption_;
};
