#pragma once
// TCustomComboBox and TComboBox: a drop-down list.
//
// Items edits the Qt combo box directly. ItemIndex is the chosen entry, -1
// for none; setting it (or changing Items) chooses without raising OnChange.
// OnChange runs when the user picks an entry (with the mouse, the keys or the
// wheel), even the one already chosen. With Style csDropDownList the user can
// only pick; csDropDown also lets them type. With Sorted, entries are kept in
// the order of AnsiCompareText as they are added.
#include "platform/rtl/strings.h"
#include "platform/vcl/control.h"

class QComboBox;
namespace qtbridge {
class FixedRowDelegate;
}

enum TComboBoxStyle { csDropDown, csSimple, csDropDownList, csOwnerDrawFixed, csOwnerDrawVariable };

class TCustomComboBox : public TWinControl {
public:
    ~TCustomComboBox() override;

    TStrings* const Items;
    TProperty<int> ItemIndex;
    TProperty<int> ItemHeight;
    TProperty<bool> Sorted;
    TProperty<TComboBoxStyle> Style;
    // The chosen entry's text ("" when none; what is typed with csDropDown).
    TProperty<AnsiString> Text;
    TNotifyEvent OnChange;

    void Clear() { Items->Clear(); }
    QComboBox* Combo() const;

protected:
    explicit TCustomComboBox(TComponent* AOwner);
    void ApplyColor() override;
    // Called after an entry was added at index (a colour box draws its swatch).
    virtual void ItemAdded(int /*index*/) {}
    virtual void Change();

private:
    class ItemStrings;
    friend class ItemStrings;
    int GetItemIndex() const;
    void SetItemIndex(int v);
    int GetItemHeight() const;
    void SetItemHeight(int v);
    bool GetSorted() const { return sorted_; }
    void SetSorted(bool v);
    TComboBoxStyle GetStyle() const { return style_; }
    void SetStyle(TComboBoxStyle v);
    AnsiString GetText() const;
    void SetText(const AnsiString& v);

    qtbridge::FixedRowDelegate* delegate_;
    bool sorted_ = false;
    TComboBoxStyle style_ = csDropDown;
};

class TComboBox : public TCustomComboBox {
public:
    explicit TComboBox(TComponent* AOwner) : TCustomComboBox(AOwner) {}
};
