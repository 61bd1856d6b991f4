#pragma once
// The simulator's own side of its shared objects, the part that differs between systems: the
// memory it creates (taking back what a killed simulator left) and removes again, the lock of the
// events it serves, and reading the file a client names for printing. POSIX shared memory and files on
// Linux (sim_shared_memory_posix.cc), Win32 named objects and files on Windows
// (win32/sim_shared_memory_win32.cc), chosen by CMake.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct SSimSharedMemory {
    std::uint8_t* pView = nullptr;  // zero-filled when created
    std::size_t nSize = 0;
    void* hMapping = nullptr;  // the mapping's handle where the system has one
    int nFd = -1;              // the descriptor that holds the memory's lock, where there is one
};

// Creates and maps the memory of that name (the name SharedMemoryName makes) and holds its lock
// while it lives, which tells a later simulator that this one runs. A memory of that name that a
// killed simulator left (nobody holds its lock, it is this user's) is taken back. False with
// `error` set when another simulator holds it, it is another user's, or it cannot be made.
bool CreateSimSharedMemory(const std::string& name, std::size_t size, SSimSharedMemory& memory, std::string& error);
// Unmaps the memory and removes its name.
void RemoveSimSharedMemory(const std::string& name, SSimSharedMemory& memory);
// Whether the memory still has its full size: another process may have made it smaller, and a
// view past its end would fault.
bool SimSharedMemoryIntact(const SSimSharedMemory& memory);

// The lock that tells which simulator of this user serves the events (their names carry no printer
// name), where the system needs one.
struct SSimEventLock {
    int nFd = -1;
};
// Takes the lock. False with `error` set when another simulator serves this user's events.
bool TakeSimEventLock(SSimEventLock& lock, std::string& error);
// Releases the lock and removes its name.
void ReleaseSimEventLock(SSimEventLock& lock);
// Reads a regular file of at most `limit` bytes, never through a link. False with `why` set.
bool ReadSimOutputFile(const std::string& path, std::size_t limit, std::vector<std::uint8_t>& bytes, std::string& why);
