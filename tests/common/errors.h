#pragma once
// The message of the Exception that a piece of code throws.
#include <functional>
#include <string>

#include "platform/rtl/exception.h"

namespace testsupport {

// The Message of the Exception f throws, or "(no error)" when it throws none.
inline std::string error_of(const std::function<void()>& f) {
    try {
        f();
    } catch (const Exception& e) {
        return e.Message;
    }
    return "(no error)";
}

}  // namespace testsupport
