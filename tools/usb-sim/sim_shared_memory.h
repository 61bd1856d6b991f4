#pragma once
// The simulator's own side of its shared objects, the part that differs between systems: the
// memory it creates (it must not exist yet) and removes again, whether an event of a name exists
// already, and reading the file a client names for printing. POSIX shared memory and files on
// Linux (sim_shared_memory_posix.cc), Win32 named objects and files on Windows
// (win32/sim_shared_memory_win32.cc), chosen by CMake.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct SSimSharedMemory {
    std::uint8_t* pView = nullptr;  // zero-filled when created
    std::size_t nSize = 0;
    void* hMapping = nullptr;       // the mapping's handle where the system has one
};

// Creates and maps the memory of that name (the name SharedMemoryName makes). False with `error`
// set when it exists already or cannot be made.
bool CreateSimSharedMemory(const std::string& name, std::size_t size, SSimSharedMemory& memory, std::string& error);
// Unmaps the memory and removes its name.
void RemoveSimSharedMemory(const std::string& name, SSimSharedMemory& memory);
// Whether an event of that name (the event's own name, without prefix) exists now.
bool SimEventExists(const std::string& eventName);
// Reads a regular file of at most `limit` bytes, never through a link. False with `why` set.
bool ReadSimOutputFile(const std::string& path, std::size_t limit, std::vector<std::uint8_t>& bytes, std::string& why);
