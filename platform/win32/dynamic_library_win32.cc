// Libraries loaded with LoadLibraryW by their full path only: a bare or relative name would be
// looked up on the search path, where another library of that name may lie.
#include <windows.h>

#include "platform/dynamic_library.h"
#include "platform/win32/wide_text_win32.h"

namespace {

bool IsFullPath(const std::wstring& path)
{
    return path.size() > 2 &&
           ((path[1] == L':' && (path[2] == L'\\' || path[2] == L'/')) || (path[0] == L'\\' && path[1] == L'\\'));
}

class CWin32DynamicLibraries : public IDynamicLibraries {
public:
    LibraryHandle Load(const std::string& path) override
    {
        const std::wstring wide = Utf8ToWide(path);
        if (!IsFullPath(wide))
            return nullptr;
        return ::LoadLibraryW(wide.c_str());
    }
    void* Symbol(LibraryHandle library, const char* name) override
    {
        if (!library)
            return nullptr;
        return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(library), name));
    }
    void Unload(LibraryHandle library) override
    {
        if (library)
            ::FreeLibrary(static_cast<HMODULE>(library));
    }
};

}  // namespace

IDynamicLibraries& SystemDynamicLibraries()
{
    static CWin32DynamicLibraries libraries;
    return libraries;
}
