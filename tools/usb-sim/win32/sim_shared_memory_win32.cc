// The simulator's shared objects on Windows: a paging-file mapping of the session and named
// events, which the system removes when their last handle closes.
#include <windows.h>

#include "tools/usb-sim/sim_shared_memory.h"

namespace {

std::string Win32Name(const std::string& posixName)
{
    // The POSIX form holds a leading "/" before the prefix and the name.
    std::string name = posixName.empty() || posixName[0] != '/' ? posixName : posixName.substr(1);
    for (char& c : name)
        if (c == '\\')
            c = '_';
    return name;
}

std::string SystemError(DWORD code)
{
    char text[256] = {};
    const DWORD length = ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                                          text, sizeof text, nullptr);
    std::string message(text, length);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == '.'))
        message.pop_back();
    return message.empty() ? "error " + std::to_string(code) : message;
}

}  // namespace

bool CreateSimSharedMemory(const std::string& name, std::size_t size, SSimSharedMemory& memory, std::string& error)
{
    const std::string win32Name = Win32Name(name);
    HANDLE mapping = ::CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, static_cast<DWORD>(size),
                                          win32Name.c_str());
    const DWORD code = ::GetLastError();
    if (!mapping) {
        error = "cannot create the shared memory \"" + win32Name + "\": " + SystemError(code);
        return false;
    }
    if (code == ERROR_ALREADY_EXISTS) {
        ::CloseHandle(mapping);
        error = "cannot create the shared memory \"" + win32Name + "\": another simulator of this printer name runs";
        return false;
    }
    void* view = ::MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, size);
    if (!view) {
        error = "cannot map the shared memory \"" + win32Name + "\": " + SystemError(::GetLastError());
        ::CloseHandle(mapping);
        return false;
    }
    memory.pView = static_cast<std::uint8_t*>(view);
    memory.nSize = size;
    memory.hMapping = mapping;
    return true;
}

void RemoveSimSharedMemory(const std::string&, SSimSharedMemory& memory)
{
    if (memory.pView)
        ::UnmapViewOfFile(memory.pView);
    if (memory.hMapping)
        ::CloseHandle(memory.hMapping);
    memory = {};
}

bool ReadSimOutputFile(const std::string& path, std::size_t limit, std::vector<std::uint8_t>& bytes, std::string& why)
{
    // A link (reparse point) is opened as itself and refused, never followed.
    HANDLE file = ::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        why = SystemError(::GetLastError());
        return false;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    LARGE_INTEGER size{};
    const bool regular = ::GetFileType(file) == FILE_TYPE_DISK && ::GetFileInformationByHandle(file, &info) &&
                         !(info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) &&
                         ::GetFileSizeEx(file, &size) && size.QuadPart >= 0 &&
                         static_cast<unsigned long long>(size.QuadPart) <= limit;
    if (!regular) {
        ::CloseHandle(file);
        why = "not a regular file of at most " + std::to_string(limit >> 20) + " MiB";
        return false;
    }
    bytes.assign(static_cast<std::size_t>(size.QuadPart), 0);
    std::size_t done = 0;
    while (done < bytes.size()) {
        DWORD got = 0;
        if (!::ReadFile(file, bytes.data() + done, static_cast<DWORD>(bytes.size() - done), &got, nullptr) || got == 0)
            break;
        done += got;
    }
    ::CloseHandle(file);
    bytes.resize(done);
    return true;
}

// A view's size cannot change under it here: a mapping keeps the size it was made with.
bool SimSharedMemoryIntact(const SSimSharedMemory& memory)
{
    return memory.pView != nullptr;
}

// Named events are the session's, created by whoever comes first; no lock says who serves them.
bool TakeSimEventLock(SSimEventLock&, std::string&)
{
    return true;
}

void ReleaseSimEventLock(SSimEventLock&) {}
