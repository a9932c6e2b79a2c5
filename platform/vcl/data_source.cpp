/*
 * Passes a data set's change notices on to any number of links. The listener given to the data set
 * reaches this object through a shared Hook, which can outlive it.
 */
#include "platform/vcl/data_source.h"

TDataSource::TDataSource(TComponent* AOwner)
    : TComponent(AOwner), DataSet(this, &TDataSource::GetDataSet, &TDataSource::SetDataSet) {}

TDataSource::~TDataSource() {
    // Silences the listener without touching the data set, which may already be deleted.
    if (hook_) hook_->self = nullptr;
    auto links = links_;
    // Emptied first, so a gone callback that calls RemoveLink changes nothing under the loop.
    links_.clear();
    for (auto& [id, link] : links)
        if (link.gone) link.gone();
}

TDataSetState TDataSource::State() const { return dataset_ ? dataset_->State() : dsInactive; }

void TDataSource::SetDataSet(TDataSetBase* ds) {
    if (ds == dataset_) return;
    if (dataset_) {
        dataset_->RemoveListener(listener_);
        hook_->self = nullptr;
    }
    dataset_ = ds;
    if (dataset_) {
        hook_ = std::make_shared<Hook>(Hook{this});
        listener_ = dataset_->AddListener([hook = hook_] {
            if (hook->self) hook->self->Notify();
        });
    }
    Notify();
}

int TDataSource::AddLink(std::function<void()> changed, std::function<void()> gone) {
    links_[++next_link_] = Link{std::move(changed), std::move(gone)};
    return next_link_;
}

void TDataSource::RemoveLink(int id) { links_.erase(id); }

void TDataSource::Notify() {
    // Callbacks may add or remove links, so the loop runs over a copy and skips those removed
    // meanwhile.
    auto links = links_;
    for (auto& [id, link] : links)
        if (links_.count(id) && link.changed) link.changed();
}
