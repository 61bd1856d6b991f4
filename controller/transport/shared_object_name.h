#pragma once
// POSIX names for the simulator's shared objects: "/" + the optional test prefix (the setting
// simmem::kNamePrefixVariable) + the object's own name, with any "/" in it replaced by "_", + "."
// and the user's id. POSIX shared memory has one namespace for the whole machine; the user's id
// gives every user a namespace of their own (as a Windows session has), so objects one user
// leaves behind never stand in another user's way.
#ifndef _WIN32
#include <unistd.h>
#endif

#include <cstdlib>
#include <string>
#include <string_view>

#include "controller/transport/sim_memory_layout.h"

inline std::string SharedObjectName(std::string_view name)
{
    std::string result = "/";
    if (const char* prefix = std::getenv(simmem::kNamePrefixVariable))
        result += prefix;
    result += name;
    for (std::size_t i = 1; i < result.size(); ++i)
        if (result[i] == '/')
            result[i] = '_';
#ifdef _WIN32
    // The Windows simulator's names, which the session already keeps apart per user.
    return result;
#else
    return result + "." + std::to_string(geteuid());
#endif
}

// "IPC Memory for <printer name>" as a POSIX shared-memory name.
inline std::string SharedMemoryName(std::string_view printerName)
{
    return SharedObjectName(std::string("IPC Memory for ") + std::string(printerName));
}
