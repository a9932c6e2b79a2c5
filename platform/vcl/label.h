#pragma once
// TLabel: a line of text on its parent's surface.
//
// With AutoSize (the default) the label takes the size of its caption in its
// font, keeping its Left and Top; without it the caption is cut at the
// label's bounds. The label is transparent unless its Color is set.
#include "platform/vcl/control.h"

class TLabel : public TGraphicControl {
public:
    explicit TLabel(TComponent* AOwner);

    TProperty<AnsiString> Caption;
    TProperty<bool> AutoSize;
    TProperty<bool> WordWrap;

    void SetBounds(int left, int top, int width, int height) override;

protected:
    void ApplyColor() override;
    void FontChanged() override { Fit(); }

private:
    AnsiString GetCaption() const { return caption_; }
    void SetCaption(const AnsiString& v);
    bool GetAutoSize() const { return auto_size_; }
    void SetAutoSize(bool v);
    bool GetWordWrap() const;
    void SetWordWrap(bool v);
    void Fit();

    AnsiString caption_;
    bool auto_size_ = true;
};
