#include "platform/linux/base/SharedModule.h"

#include <dlfcn.h>

namespace velumo {

SharedModule::SharedModule(const std::filesystem::path& file)
    // Local: the module's symbols stay its own. No delete: see the header.
    : handle_(::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE)) {
    if (!handle_) error_ = ::dlerror();
}

SharedModule::~SharedModule() {
    if (handle_) ::dlclose(handle_);
}

const void* SharedModule::symbol(const char* name) {
    if (!handle_) return nullptr;
    ::dlerror();
    const void* found = ::dlsym(handle_, name);
    if (!found) {
        const char* why = ::dlerror();
        error_ = why ? why : std::string(name) + ": null";
    }
    return found;
}

}  // namespace velumo
