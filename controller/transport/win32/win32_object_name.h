#pragma once
// Win32 names for the simulator's shared objects and the per-printer mutex: the optional test
// prefix (the setting simmem::kNamePrefixVariable) + the object's own name. A "\" would name a
// namespace of the object manager, so it is written as "_", and so is a "/" (as the POSIX names
// write it, so that the simulator's face makes the same name from either).
#include <cstdlib>
#include <string>
#include <string_view>

#include "controller/transport/sim_memory_layout.h"

inline std::string Win32ObjectName(std::string_view name)
{
    std::string result;
    if (const char* prefix = std::getenv(simmem::kNamePrefixVariable))
        result += prefix;
    result += name;
    for (char& c : result)
        if (c == '\\' || c == '/')
            c = '_';
    return result;
}

// "IPC Memory for <printer name>" as a Win32 file-mapping name.
inline std::string Win32MemoryName(std::string_view printerName)
{
    return Win32ObjectName(std::string("IPC Memory for ") + std::string(printerName));
}
