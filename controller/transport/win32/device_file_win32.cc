/*
 * Wraps one Win32 device handle for control, read and write calls. A null handle stands for
 * closed, and transfers are then refused without I/O. Each transfer zeroes its count first and
 * reports the bytes moved even when the call fails.
 */
#include "controller/transport/win32/device_file_win32.h"

#include <windows.h>

#include <limits>

namespace {

// Guards the casts to DWORD: where size_t has 64 bits, a length of 4294967296 would become 0.
bool FitsDword(std::size_t length)
{
    return length <= std::numeric_limits<DWORD>::max();
}

}  // namespace

CWin32DeviceFile::~CWin32DeviceFile()
{
    Close();
}

bool CWin32DeviceFile::Open(const std::string& path, bool overlapped)
{
    Close();
    // The share mode of 0 makes the open exclusive: while this handle lives, other opens of the
    // device fail.
    HANDLE file = ::CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL | (overlapped ? FILE_FLAG_OVERLAPPED : 0), nullptr);
    // CreateFileA reports failure with this value, not null, so it must not reach m_hFile, where
    // it would count as open.
    if (file == INVALID_HANDLE_VALUE)
        return false;
    m_hFile = file;
    return true;
}

void CWin32DeviceFile::Close()
{
    if (m_hFile)
        ::CloseHandle(m_hFile);
    m_hFile = nullptr;
}

bool CWin32DeviceFile::Control(std::uint32_t code, const void* in, std::size_t inLength, void* out,
                               std::size_t outLength, std::size_t& returned)
{
    returned = 0;
    if (!m_hFile || !FitsDword(inLength) || !FitsDword(outLength))
        return false;
    DWORD count = 0;
    const BOOL ok = ::DeviceIoControl(m_hFile, code, const_cast<void*>(in), static_cast<DWORD>(inLength), out,
                                      static_cast<DWORD>(outLength), &count, nullptr);
    // Capped so that a caller trusting the count stays within its buffer.
    returned = count <= outLength ? count : outLength;
    return ok != FALSE;
}

bool CWin32DeviceFile::Read(void* buffer, std::size_t length, std::size_t& transferred)
{
    transferred = 0;
    if (!m_hFile || !FitsDword(length))
        return false;
    DWORD count = 0;
    const BOOL ok = ::ReadFile(m_hFile, buffer, static_cast<DWORD>(length), &count, nullptr);
    transferred = count <= length ? count : length;
    return ok != FALSE;
}

bool CWin32DeviceFile::Write(const void* data, std::size_t length, std::size_t& transferred)
{
    transferred = 0;
    if (!m_hFile || !FitsDword(length))
        return false;
    DWORD count = 0;
    const BOOL ok = ::WriteFile(m_hFile, data, static_cast<DWORD>(length), &count, nullptr);
    transferred = count <= length ? count : length;
    return ok != FALSE;
}
