#pragma once
// TObject, TComponent and the notify event.
//
// A component has an owner and a name. An owner deletes the components it owns
// when it is deleted itself, the last created first; a component deleted
// earlier leaves its owner's list by itself. Names are compared without regard
// to letter case.
#include <functional>
#include <vector>

#include "platform/rtl/ansi_string.h"

class TObject {
public:
    virtual ~TObject() = default;
};

// An event handler: takes the component that raised the event.
using TNotifyEvent = std::function<void(TObject* Sender)>;

// A handler bound to a member of a form: `btn_edit->OnClick = Bind(this, &TConfiguration::btn_editClick)`.
template <class C>
TNotifyEvent Bind(C* self, void (C::*handler)(TObject*)) {
    return [self, handler](TObject* sender) { (self->*handler)(sender); };
}

class TComponent : public TObject {
public:
    // AOwner may be null: the component then belongs to whoever made it.
    explicit TComponent(TComponent* AOwner);
    ~TComponent() override;
    TComponent(const TComponent&) = delete;
    TComponent& operator=(const TComponent&) = delete;

    AnsiString Name;

    TComponent* Owner() const { return owner_; }
    int ComponentCount() const { return static_cast<int>(components_.size()); }
    // The owned component at index (0 = created first); throws Exception out of range.
    TComponent* Components(int index) const;
    // The owned component of that name (any letter case), or null.
    TComponent* FindComponent(const AnsiString& name) const;

    // Deletes every owned component, the last created first.
    void DestroyComponents();

    // While an owner is loading, components that depend on others (data-aware
    // controls) wait; EndLoading calls Loaded on every owned component in order.
    bool Loading() const { return loading_ || (owner_ && owner_->Loading()); }
    void BeginLoading() { loading_ = true; }
    void EndLoading();

protected:
    // Called once the owner's layout is complete; the default does nothing.
    virtual void Loaded() {}

private:
    void Remove(TComponent* c);

    TComponent* owner_;
    std::vector<TComponent*> components_;
    bool loading_ = false;
};
