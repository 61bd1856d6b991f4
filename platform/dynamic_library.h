#pragma once
// Loading a shared library at run time and finding its exports.
#include <string>

// An opaque handle of a loaded library; null for none.
using LibraryHandle = void*;

class IDynamicLibraries {
public:
    virtual ~IDynamicLibraries() = default;
    // Loads the library at `path` (resolving its symbols now). Null when it cannot be loaded.
    virtual LibraryHandle Load(const std::string& path) = 0;
    // The address of the export `name` of a loaded library, or null when it has none.
    virtual void* Symbol(LibraryHandle library, const char* name) = 0;
    // Unloads a library that Load returned; the handle and every address from it become invalid.
    virtual void Unload(LibraryHandle library) = 0;
    // Why the last Load that failed failed, as the loader says it; "" when unknown.
    virtual std::string LastError() { return {}; }
};

// The loader of this machine. Defined by the platform implementation that the program links.
IDynamicLibraries& SystemDynamicLibraries();
