#pragma once
// TDataSetBase: what a data-aware control needs of a data set.
//
// The database layer's table derives from it; the class-library layer's data
// source and data-aware edit use only this, so that neither layer needs the
// other. Field names are matched without regard to letter case.
#include <functional>
#include <map>

#include "platform/rtl/ansi_string.h"

enum TDataSetState { dsInactive, dsBrowse, dsEdit };

class TDataSetBase {
public:
    using Listener = std::function<void()>;
    virtual ~TDataSetBase() = default;

    virtual TDataSetState State() const = 0;
    // The current record's field as text; throws Exception for an unknown field
    // or when the data set is not open.
    virtual AnsiString GetFieldText(const AnsiString& field) = 0;
    // Sets the field's text in the record being edited; throws Exception
    // when the data set is not in edit mode or the field is unknown.
    virtual void SetFieldText(const AnsiString& field, const AnsiString& text) = 0;

    // Listeners hear of every change of the record's values or of the state:
    // opening, closing, Edit, Post, Cancel, and a field text set while editing.
    int AddListener(Listener l) {
        listeners_[++next_id_] = std::move(l);
        return next_id_;
    }
    void RemoveListener(int id) { listeners_.erase(id); }

protected:
    void NotifyListeners() {
        auto copy = listeners_;
        for (auto& [id, l] : copy)
            if (listeners_.count(id)) l();
    }

private:
    std::map<int, Listener> listeners_;
    int next_id_ = 0;
};
