#pragma once
// Binding a form's event handlers by name, as its layout names them.
#include <cstring>

#include "platform/rtl/exception.h"
#include "platform/vcl/component.h"

template <class F>
struct HandlerEntry {
    const char* name;
    void (F::*handler)(TObject*);
};

// The handler of that name in the form's table; throws Exception for a name
// the table does not hold, so that a layout cannot name a handler that is not there.
template <class F, std::size_t N>
TNotifyEvent BindByName(F* form, const HandlerEntry<F> (&table)[N], const char* name) {
    for (const auto& e : table)
        if (std::strcmp(e.name, name) == 0) return Bind(form, e.handler);
    throw Exception(AnsiString("No event handler named ") + name);
}
