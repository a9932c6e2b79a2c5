/*
 * Puts a VCL-style combo box over a QComboBox, which itself holds the entries, the chosen index
 * and the text; the sort flag, the style and the row height are kept beside it. Entries go in
 * through ItemStrings, whose Add finds the place and then calls the owner's ItemAdded hook. Code
 * that changes entries, choice or text does so under a QSignalBlocker, while a user's pick arrives
 * through Qt's activated signal and ends in Change.
 */
#include "platform/vcl/combo_box.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QLineEdit>
#include <QSignalBlocker>

#include "platform/rtl/sysutils.h"
#include "platform/vcl/application.h"
#include "platform/vcl/item_height.h"
#include "platform/vcl/qt_color.h"
#include "platform/vcl/qt_text.h"

class TCustomComboBox::ItemStrings : public TStrings {
public:
    explicit ItemStrings(TCustomComboBox* owner) : owner_(owner) {}
    int Count() const override { return owner_->Combo()->count(); }
    AnsiString Get(int index) const override {
        CheckIndex(index, Count());
        return qtbridge::FromQt(owner_->Combo()->itemText(index));
    }
    int Add(const AnsiString& s) override {
        QComboBox* c = owner_->Combo();
        int at = c->count();
        // Scans past every entry that sorts before or equal to s, so equal texts stay in the order
        // they were added: "b" added to "a", "B", "c" goes in at 2.
        if (owner_->sorted_) {
            at = 0;
            while (at < c->count() && AnsiCompareText(qtbridge::FromQt(c->itemText(at)), s) <= 0) ++at;
        }
        const QSignalBlocker block(c);
        const bool none_chosen = c->currentIndex() < 0;
        c->insertItem(at, qtbridge::ToQt(s));
        // Qt chooses the first entry added; an added entry chooses nothing here.
        if (none_chosen) c->setCurrentIndex(-1);
        // The index is final here, because the sorted place was found before the insertion.
        owner_->ItemAdded(at);
        return at;
    }
    void Clear() override {
        const QSignalBlocker block(owner_->Combo());
        owner_->Combo()->clear();
    }
    void Delete(int index) {
        CheckIndex(index, Count());
        const QSignalBlocker block(owner_->Combo());
        owner_->Combo()->removeItem(index);
    }

private:
    TCustomComboBox* owner_;
};

TCustomComboBox::TCustomComboBox(TComponent* AOwner)
    : TWinControl(AOwner, new QComboBox),
      Items(new ItemStrings(this)),
      ItemIndex(this, &TCustomComboBox::GetItemIndex, &TCustomComboBox::SetItemIndex),
      ItemHeight(this, &TCustomComboBox::GetItemHeight, &TCustomComboBox::SetItemHeight),
      Sorted(this, &TCustomComboBox::GetSorted, &TCustomComboBox::SetSorted),
      Style(this, &TCustomComboBox::GetStyle, &TCustomComboBox::SetStyle),
      Text(this, &TCustomComboBox::GetText, &TCustomComboBox::SetText) {
    QComboBox* c = Combo();
    c->setInsertPolicy(QComboBox::NoInsert);
    c->setMaxVisibleItems(8);
    delegate_ = new qtbridge::FixedRowDelegate(13, c);
    c->setItemDelegate(delegate_);
    // Qt emits activated only for the user's picks, also when the current entry is picked again;
    // currentIndexChanged would miss that case.
    QObject::connect(c, &QComboBox::activated, [this](int) { Application->Dispatch([this] { Change(); }); });
    SetStyle(csDropDown);
    SetBounds(0, 0, 145, 21);
    SetColor(clWindow);
}

TCustomComboBox::~TCustomComboBox() { delete Items; }

QComboBox* TCustomComboBox::Combo() const { return static_cast<QComboBox*>(Widget()); }

void TCustomComboBox::ApplyColor() {
    QPalette p = Combo()->palette();
    p.setColor(QPalette::Base, qtbridge::ToQColor(GetColor()));
    Combo()->setPalette(p);
}

void TCustomComboBox::Change() {
    if (OnChange) OnChange(this);
}

int TCustomComboBox::GetItemIndex() const { return Combo()->currentIndex(); }

// An index out of range chooses nothing: with three entries, 5 becomes -1.
void TCustomComboBox::SetItemIndex(int v) {
    const QSignalBlocker block(Combo());
    Combo()->setCurrentIndex(v >= 0 && v < Combo()->count() ? v : -1);
}

int TCustomComboBox::GetItemHeight() const { return delegate_->Height(); }

void TCustomComboBox::SetItemHeight(int v) {
    // Zero or a negative height falls back to the default of 13. The view is laid out again so
    // that rows already measured take the new height.
    delegate_->SetHeight(v > 0 ? v : 13);
    Combo()->view()->doItemsLayout();
}

void TCustomComboBox::SetSorted(bool v) {
    sorted_ = v;
    if (!v || Combo()->count() < 2) return;
    // Works from a copy, since Items is refilled from it. The choice is remembered by its text
    // because positions move. Turning Sorted off leaves the present order alone.
    TStringList all;
    for (int i = 0; i < Items->Count(); ++i) all.Add(Items->Get(i));
    const AnsiString chosen = GetText();
    Items->Assign(all);  // Add puts each in its sorted place
    SetItemIndex(Items->IndexOf(chosen));
}

void TCustomComboBox::SetStyle(TComboBoxStyle v) {
    style_ = v;
    const QSignalBlocker block(Combo());
    Combo()->setEditable(v == csDropDown || v == csSimple);
}

AnsiString TCustomComboBox::GetText() const { return qtbridge::FromQt(Combo()->currentText()); }

// An editable box takes any text; otherwise the text must match an entry, and an unknown one
// leaves nothing chosen.
void TCustomComboBox::SetText(const AnsiString& v) {
    const QSignalBlocker block(Combo());
    if (Combo()->isEditable())
        Combo()->setEditText(qtbridge::ToQt(v));
    else
        Combo()->setCurrentIndex(Items->IndexOf(v));
}
