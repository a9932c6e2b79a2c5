/*
 * Presents a QListWidget as a string list with a chosen row, a fixed row height and optional
 * sorting. The widget's own items are the only store of the text, so reads and additions through
 * Items convert to and from Qt strings on the spot. Changes made by the program block the widget's
 * signals; OnClick comes from an item click alone.
 */
#include "platform/vcl/list_box.h"

#include <QListWidget>
#include <QSignalBlocker>

#include "platform/rtl/sysutils.h"
#include "platform/vcl/application.h"
#include "platform/vcl/item_height.h"
#include "platform/vcl/qt_color.h"
#include "platform/vcl/qt_text.h"

class TListBox::ItemStrings : public TStrings {
public:
    explicit ItemStrings(TListBox* owner) : owner_(owner) {}
    int Count() const override { return owner_->List()->count(); }
    AnsiString Get(int index) const override {
        CheckIndex(index, Count());
        return qtbridge::FromQt(owner_->List()->item(index)->text());
    }
    int Add(const AnsiString& s) override {
        QListWidget* l = owner_->List();
        int at = l->count();
        if (owner_->sorted_) {
            // Linear search for the first line greater than s. Equal lines are passed over, so a
            // duplicate lands after those already there: adding "b" to "a", "b", "c" returns 2.
            at = 0;
            while (at < l->count() && AnsiCompareText(qtbridge::FromQt(l->item(at)->text()), s) <= 0) ++at;
        }
        const QSignalBlocker block(l);
        l->insertItem(at, qtbridge::ToQt(s));
        return at;
    }
    void Clear() override {
        const QSignalBlocker block(owner_->List());
        owner_->List()->clear();
    }

private:
    TListBox* owner_;
};

TListBox::TListBox(TComponent* AOwner)
    : TWinControl(AOwner, new QListWidget),
      Items(new ItemStrings(this)),
      ItemIndex(this, &TListBox::GetItemIndex, &TListBox::SetItemIndex),
      ItemHeight(this, &TListBox::GetItemHeight, &TListBox::SetItemHeight),
      Sorted(this, &TListBox::GetSorted, &TListBox::SetSorted) {
    QListWidget* l = List();
    l->setUniformItemSizes(true);
    l->setSelectionMode(QAbstractItemView::SingleSelection);
    // The list is the delegate's parent and deletes it; setItemDelegate does not take ownership.
    delegate_ = new qtbridge::FixedRowDelegate(13, l);
    l->setItemDelegate(delegate_);
    QObject::connect(l, &QListWidget::itemClicked, [this](QListWidgetItem*) {
        Application->Dispatch([this] {
            if (OnClick) OnClick(this);
        });
    });
    SetBounds(0, 0, 121, 97);
    SetColor(clWindow);
}

TListBox::~TListBox() { delete Items; }

QListWidget* TListBox::List() const { return static_cast<QListWidget*>(Widget()); }

void TListBox::ApplyColor() {
    QPalette p = List()->palette();
    p.setColor(QPalette::Base, qtbridge::ToQColor(GetColor()));
    List()->setPalette(p);
}

int TListBox::GetItemIndex() const { return List()->currentRow(); }

void TListBox::SetItemIndex(int v) {
    const QSignalBlocker block(List());
    // An index outside the list means no choice: with 3 lines, both 3 and -7 become -1.
    List()->setCurrentRow(v >= 0 && v < List()->count() ? v : -1);
}

int TListBox::GetItemHeight() const { return delegate_->Height(); }

void TListBox::SetItemHeight(int v) {
    delegate_->SetHeight(v > 0 ? v : 13);
    // The view does not notice a changed delegate height by itself, so the rows are laid out again
    // here.
    List()->doItemsLayout();
}

void TListBox::SetSorted(bool v) {
    sorted_ = v;
    if (!v || List()->count() < 2) return;
    // Items is both source and target of the reordering, so its lines are copied out first.
    // sorted_ is already set, which Add relies on. Turning sorting off leaves the lines where they
    // are.
    TStringList all;
    for (int i = 0; i < Items->Count(); ++i) all.Add(Items->Get(i));
    Items->Assign(all);  // Add puts each in its sorted place
}
