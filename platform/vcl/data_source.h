#pragma once
// TDataSource: joins a data set to the data-aware controls that show it.
//
// The data source listens to its data set and tells each of its links after
// every change of the record's values or of the state. A data set must
// outlive the time it is assigned: reassigning DataSet stops listening to the
// old one, while deleting the data source leaves at most a silent listener
// behind, so that the data set may be deleted first or last.
#include <functional>
#include <map>
#include <memory>

#include "platform/rtl/dataset.h"
#include "platform/vcl/component.h"
#include "platform/vcl/property.h"

class TDataSource : public TComponent {
public:
    explicit TDataSource(TComponent* AOwner);
    ~TDataSource() override;

    TProperty<TDataSetBase*> DataSet;
    // The data set's state; dsInactive when there is none.
    TDataSetState State() const;

    // A link hears `changed` after each change and `gone` when the data
    // source is deleted; returns an id for RemoveLink.
    int AddLink(std::function<void()> changed, std::function<void()> gone);
    void RemoveLink(int id);

private:
    struct Hook {
        TDataSource* self;
    };
    struct Link {
        std::function<void()> changed, gone;
    };
    TDataSetBase* GetDataSet() const { return dataset_; }
    void SetDataSet(TDataSetBase* ds);
    void Notify();

    TDataSetBase* dataset_ = nullptr;
    int listener_ = 0;
    std::shared_ptr<Hook> hook_;
    std::map<int, Link> links_;
    int next_link_ = 0;
};
