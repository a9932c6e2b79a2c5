#include "export/postgres_direct/libpq.h"

#include <dlfcn.h>

#include <string>
#include <type_traits>

#include "export/common/export_error.h"

namespace exporter {
namespace {

struct Loaded {
    Libpq functions;
    std::string problem;  // empty when every function was found
};

std::string loader_reason() {
    const char* why = ::dlerror();
    return why ? why : "no reason given";
}

Loaded load() {
    Loaded out;
    const std::string needs =
        "; export --connect needs the PostgreSQL client library (on Debian, the package libpq5); nothing was written";
    ::dlerror();
    void* handle = ::dlopen(kLibpqName, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        out.problem = std::string("cannot load ") + kLibpqName + ": " + loader_reason() + needs;
        return out;
    }
    // A function that is missing names the file found, which may not be the system's.
    auto find = [&](auto& slot, const char* name) {
        if (!out.problem.empty()) return;
        ::dlerror();
        void* address = ::dlsym(handle, name);
        if (!address) {
            out.problem = std::string(kLibpqName) + " lacks " + name + ": " + loader_reason() + needs;
            return;
        }
        slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(address);
    };
#define PDX_LIBPQ_FIND(name) find(out.functions.name, #name);
    PDX_LIBPQ_FUNCTIONS(PDX_LIBPQ_FIND)
#undef PDX_LIBPQ_FIND
    // A library without every function is of no use; it stays loaded, as a loaded library
    // may have registered handlers that outlive it.
    return out;
}

}  // namespace

const Libpq& libpq() {
    static const Loaded loaded = load();
    if (!loaded.problem.empty()) throw TargetError{"PostgreSQL: " + loaded.problem};
    return loaded.functions;
}

}  // namespace exporter
