/*
 * The list holds colour names only; a colour is found by parsing the item's text again, both for
 * the swatch and for reading or setting Selected.
 */
#include "platform/vcl/color_box.h"

#include <QComboBox>
#include <QPainter>
#include <QPixmap>

#include "platform/rtl/exception.h"
#include "platform/vcl/qt_color.h"

TColorBox::TColorBox(TComponent* AOwner)
    : TCustomComboBox(AOwner), Selected(this, &TColorBox::GetSelected, &TColorBox::SetSelected) {
    Style = csDropDownList;
    ItemHeight = 16;
    for (const AnsiString& ident : StandardColorIdents()) Items->Add(ident);
}

TColor TColorBox::Colors(int index) const {
    TColor c = clBlack;
    if (!IdentToColor(Items->Get(index), c)) return clBlack;
    return c;
}

void TColorBox::ItemAdded(int index) {
    TColor color;
    QComboBox* c = Combo();
    // An ItemHeight of 16 gives a 24 by 12 swatch; the height never drops below 6.
    const int h = std::max(6, ItemHeight - 4);
    const QSize size(h * 2, h);
    c->setIconSize(size);
    if (!IdentToColor(Items->Get(index), color)) return;
    QPixmap swatch(size);
    swatch.fill(qtbridge::ToQColor(color));
    QPainter p(&swatch);
    p.setPen(Qt::black);
    // The one-pixel outline extends one past the given size, hence the minus 1.
    p.drawRect(0, 0, size.width() - 1, size.height() - 1);
    // Painting must finish before the pixmap is copied into the icon.
    p.end();
    c->setItemIcon(index, QIcon(swatch));
}

TColor TColorBox::GetSelected() const {
    const int i = ItemIndex;
    return i < 0 ? clBlack : Colors(i);
}

void TColorBox::SetSelected(TColor color) {
    for (int i = 0; i < Items->Count(); ++i) {
        TColor c;
        if (IdentToColor(Items->Get(i), c) && c == color) {
            ItemIndex = i;
            return;
        }
    }
    // A colour not in the list clears the selection, and Selected then reads as clBlack.
    ItemIndex = -1;
}
