#pragma once
// TColorBox: a drop-down list of colours, each shown as its identifier with a
// swatch of the colour.
//
// Items starts as StandardColorIdents() (standard, extended, then system
// colours); an item whose text is no colour identifier has no swatch. Picking
// works as in TComboBox: OnChange only for the user's picks.
#include "platform/vcl/color.h"
#include "platform/vcl/combo_box.h"

class TColorBox : public TCustomComboBox {
public:
    explicit TColorBox(TComponent* AOwner);

    // The chosen colour (clBlack when nothing is chosen); setting it chooses
    // the item of that colour, or nothing when there is none.
    TProperty<TColor> Selected;
    // The colour of item index; throws Exception out of range.
    TColor Colors(int index) const;

protected:
    void ItemAdded(int index) override;

private:
    TColor GetSelected() const;
    void SetSelected(TColor c);
    void Redecorate();
};
