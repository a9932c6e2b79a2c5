/*
 * Keeps the ownership tree: a component enters its owner's list when constructed and leaves it
 * when destroyed, and an owner takes its remaining components with it.
 */
#include "platform/vcl/component.h"

#include <algorithm>

#include "platform/rtl/exception.h"
#include "platform/rtl/sysutils.h"

TComponent::TComponent(TComponent* AOwner) : owner_(AOwner) {
    if (owner_) owner_->components_.push_back(this);
}

TComponent::~TComponent() {
    DestroyComponents();
    if (owner_) owner_->Remove(this);
}

void TComponent::DestroyComponents() {
    // The list is read afresh each round, since a destructor may delete siblings. Clearing owner_
    // first keeps the child from calling Remove on this list.
    while (!components_.empty()) {
        TComponent* last = components_.back();
        components_.pop_back();
        last->owner_ = nullptr;
        delete last;
    }
}

void TComponent::Remove(TComponent* c) {
    components_.erase(std::remove(components_.begin(), components_.end(), c), components_.end());
}

TComponent* TComponent::Components(int index) const {
    if (index < 0 || index >= ComponentCount())
        throw Exception("Component index out of bounds (" + IntToStr(index) + ")");
    return components_[static_cast<size_t>(index)];
}

TComponent* TComponent::FindComponent(const AnsiString& name) const {
    if (name.empty()) return nullptr;
    for (TComponent* c : components_)
        if (AnsiSameText(c->Name, name)) return c;
    return nullptr;
}

void TComponent::EndLoading() {
    // Cleared before the calls, because a Loaded override may test Loading() and do nothing while
    // it is true. The copy keeps the loop valid if Loaded creates components.
    loading_ = false;
    auto copy = components_;
    for (TComponent* c : copy) c->Loaded();
}
