// dlopen, dlsym and dlclose as the dynamic-library loader.
#include <dlfcn.h>

#include "platform/dynamic_library.h"

namespace {

class CDlopenLibraries : public IDynamicLibraries {
public:
    LibraryHandle Load(const std::string& path) override
    {
        // RTLD_NOW: a library with a missing symbol fails here, not in the middle of a call.
        LibraryHandle handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            const char* error = dlerror();
            m_strLastError = error != nullptr ? error : "";
        }
        return handle;
    }
    void* Symbol(LibraryHandle library, const char* name) override
    {
        return library != nullptr ? dlsym(library, name) : nullptr;
    }
    void Unload(LibraryHandle library) override
    {
        if (library != nullptr)
            dlclose(library);
    }
    std::string LastError() override { return m_strLastError; }

private:
    std::string m_strLastError;
};

}  // namespace

IDynamicLibraries& SystemDynamicLibraries()
{
    static CDlopenLibraries libraries;
    return libraries;
}
