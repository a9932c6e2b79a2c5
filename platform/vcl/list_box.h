#pragma once
// TListBox: a list of lines, one of which the user can choose.
//
// Items edits the Qt list directly; ItemIndex is the chosen line, -1 for
// none; every row is ItemHeight pixels high. With Sorted, lines are kept in
// the order of AnsiCompareText as they are added.
#include "platform/rtl/strings.h"
#include "platform/vcl/control.h"

class QListWidget;
namespace qtbridge {
class FixedRowDelegate;
}

class TListBox : public TWinControl {
public:
    explicit TListBox(TComponent* AOwner);
    ~TListBox() override;

    TStrings* const Items;
    TProperty<int> ItemIndex;
    TProperty<int> ItemHeight;
    TProperty<bool> Sorted;
    // Runs when the user chooses a line.
    TNotifyEvent OnClick;

    void Clear() { Items->Clear(); }
    QListWidget* List() const;

protected:
    void ApplyColor() override;

private:
    class ItemStrings;
    friend class ItemStrings;
    int GetItemIndex() const;
    void SetItemIndex(int v);
    int GetItemHeight() const;
    void SetItemHeight(int v);
    bool GetSorted() const { return sorted_; }
    void SetSorted(bool v);

    qtbridge::FixedRowDelegate* delegate_;
    bool sorted_ = false;
};
