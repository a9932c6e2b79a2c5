#pragma once
// TMainMenu and TMenuItem: a form's menu bar.
//
// A main menu holds its top-level items in Items; an item holds its
// sub-items. An item without sub-items is a command: choosing it (a click on
// the menu bar for a top-level one) runs OnClick. Captions use '&' before the
// letter of the keyboard shortcut. Items are owned like any component (usually
// by the form) and leave their menu when deleted.
#include <QPointer>
#include <vector>

#include "platform/vcl/component.h"
#include "platform/vcl/property.h"

class QAction;
class QMenu;
class QMenuBar;
class TForm;
class TMainMenu;

class TMenuItem : public TComponent {
public:
    explicit TMenuItem(TComponent* AOwner);
    ~TMenuItem() override;

    TProperty<AnsiString> Caption;
    TProperty<bool> Enabled, Visible;
    TNotifyEvent OnClick;

    // Appends item as the last sub-item (taking it from another item first).
    void Add(TMenuItem* item);
    void Remove(TMenuItem* item);
    int Count() const { return static_cast<int>(items_.size()); }
    // The sub-item at index; throws Exception out of range.
    TMenuItem* Items(int index) const;
    TMenuItem* Parent() const { return parent_; }
    // Runs OnClick as choosing the item does.
    void Click();

    QAction* Action() const { return action_; }

private:
    friend class TMainMenu;
    AnsiString GetCaption() const { return caption_; }
    void SetCaption(const AnsiString& v);
    bool GetEnabled() const;
    void SetEnabled(bool v);
    bool GetVisible() const;
    void SetVisible(bool v);
    void Changed();
    void Rebuild();

    AnsiString caption_;
    QAction* action_;
    QMenu* submenu_ = nullptr;
    TMenuItem* parent_ = nullptr;
    std::vector<TMenuItem*> items_;
    TMainMenu* root_of_ = nullptr;
};

class TMainMenu : public TComponent {
public:
    explicit TMainMenu(TComponent* AOwner);
    ~TMainMenu() override;

    // The root: its sub-items are the menu bar's entries, left to right.
    TMenuItem* const Items;

    // Used by TForm: the form showing this menu, and filling its bar.
    void Attach(TForm* form) { form_ = form; }
    void Detach(TForm* form);
    void Fill(QMenuBar* bar);

private:
    friend class TMenuItem;
    void Changed();
    TForm* form_ = nullptr;
};
