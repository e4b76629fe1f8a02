#include "Foundation/SharedLibraries.h"

#include <dlfcn.h>

namespace fnd {

SharedLibraries::SharedLibraries(std::initializer_list<const char*> names) {
    for (const char* name : names) {
        // Bound at once, so that a missing symbol of the library's own dependencies shows here and not at a call.
        void* handle = dlopen(name, RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            const char* cause = dlerror();
            failure_ = std::string("the library ") + name + " could not be loaded" +
                       (cause ? std::string(": ") + cause : std::string());
            return;
        }
        handles_.push_back(handle);
    }
}

void* SharedLibraries::find(const char* name) {
    if (!ok()) {
        return nullptr;
    }
    for (void* handle : handles_) {
        if (void* symbol = dlsym(handle, name)) {
            return symbol;
        }
    }
    failure_ = std::string("no loaded library defines ") + name;
    return nullptr;
}

} // namespace fnd
