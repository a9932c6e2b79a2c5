/*
 * Keeps a tree of menu items, each with its own QAction, and turns it into Qt menus on demand. A
 * change in the tree climbs to the topmost item, whose root_of_ leads to the main menu and on to
 * the form that shows it. Fill then empties the bar and rebuilds it from the tree, reusing the
 * actions. A triggered action climbs the same way to notify the form before its click is
 * dispatched.
 */
#include "platform/vcl/menu.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <algorithm>

#include "platform/rtl/exception.h"
#include "platform/vcl/application.h"
#include "platform/vcl/form.h"
#include "platform/vcl/qt_text.h"

TMenuItem::TMenuItem(TComponent* AOwner)
    : TComponent(AOwner),
      Caption(this, &TMenuItem::GetCaption, &TMenuItem::SetCaption),
      Enabled(this, &TMenuItem::GetEnabled, &TMenuItem::SetEnabled),
      Visible(this, &TMenuItem::GetVisible, &TMenuItem::SetVisible),
      action_(new QAction) {
    QObject::connect(action_, &QAction::triggered, [this] {
        TMenuItem* top = this;
        while (top->parent_) top = top->parent_;
        // Must come before the dispatch, so that the form has put the keyboard back when the
        // command runs. A tree that hangs on no form skips this.
        if (top->root_of_ && top->root_of_->form_) top->root_of_->form_->MenuCommandChosen();
        Application->Dispatch([this] { Click(); });
    });
}

TMenuItem::~TMenuItem() {
    if (parent_) parent_->Remove(this);
    // Children are only detached, not deleted, so that none keeps a pointer to this item.
    for (TMenuItem* child : items_) child->parent_ = nullptr;
    delete submenu_;
    delete action_;
}

void TMenuItem::SetCaption(const AnsiString& v) {
    caption_ = v;
    action_->setText(qtbridge::ToQt(v));
    if (submenu_) submenu_->setTitle(qtbridge::ToQt(v));
}

bool TMenuItem::GetEnabled() const { return action_->isEnabled(); }
void TMenuItem::SetEnabled(bool v) { action_->setEnabled(v); }
bool TMenuItem::GetVisible() const { return action_->isVisible(); }
void TMenuItem::SetVisible(bool v) {
    action_->setVisible(v);
    Changed();
}

void TMenuItem::Add(TMenuItem* item) {
    if (!item || item == this) throw Exception("A menu item cannot be added to itself");
    // An item has one parent at a time. Adding it again to the same parent moves it to the end: A,
    // B, C with A added becomes B, C, A.
    if (item->parent_) item->parent_->Remove(item);
    item->parent_ = this;
    items_.push_back(item);
    Changed();
}

void TMenuItem::Remove(TMenuItem* item) {
    auto it = std::find(items_.begin(), items_.end(), item);
    if (it == items_.end()) return;
    items_.erase(it);
    item->parent_ = nullptr;
    Changed();
}

TMenuItem* TMenuItem::Items(int index) const {
    if (index < 0 || index >= Count()) throw Exception("Menu index out of bounds");
    return items_[static_cast<size_t>(index)];
}

void TMenuItem::Click() {
    if (OnClick) OnClick(this);
}

void TMenuItem::Changed() {
    TMenuItem* top = this;
    while (top->parent_) top = top->parent_;
    if (top->root_of_) top->root_of_->Changed();
}

void TMenuItem::Rebuild() {
    if (items_.empty()) {
        if (submenu_) {
            // Without a submenu the action is a plain command again; it lets go of the menu before
            // that is deleted.
            action_->setMenu(static_cast<QMenu*>(nullptr));
            delete submenu_;
            submenu_ = nullptr;
        }
        return;
    }
    if (!submenu_) {
        submenu_ = new QMenu(qtbridge::ToQt(caption_));
        action_->setMenu(submenu_);
    }
    // The child actions have no QObject parent, so clear takes them out without deleting them and
    // they can be added again.
    submenu_->clear();
    for (TMenuItem* child : items_) {
        child->Rebuild();
        submenu_->addAction(child->action_);
    }
}

TMainMenu::TMainMenu(TComponent* AOwner) : TComponent(AOwner), Items(new TMenuItem(this)) {
    // The root item itself is not shown; its children are the entries of the bar.
    Items->root_of_ = this;
}

TMainMenu::~TMainMenu() {
    if (form_) form_->Menu = nullptr;
}

void TMainMenu::Detach(TForm* form) {
    // A call from a form that no longer holds this menu leaves the present link alone.
    if (form_ == form) form_ = nullptr;
}

void TMainMenu::Changed() {
    if (form_) form_->MenuChanged();
}

void TMainMenu::Fill(QMenuBar* bar) {
    bar->clear();
    for (TMenuItem* item : Items->items_) {
        item->Rebuild();
        bar->addAction(item->action_);
    }
}
