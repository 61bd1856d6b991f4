/*
 * Reads whole files into a string through Win32 handles and tests whether a path exists. ReadAll
 * checks the size before reading and again at each chunk, and leaves the content empty on every
 * failure, so a caller never gets half a file. SystemFileReader hands out one shared reader, which
 * keeps no state.
 */
#include "platform/win32/file_reader_win32.h"

#include <windows.h>

#include "platform/win32/wide_text_win32.h"

bool CWin32FileReader::Exists(const std::string& path) const
{
    return !path.empty() && GetFileAttributesW(Utf8ToWide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool CWin32FileReader::ReadAll(const std::string& path, std::size_t maxBytes, std::string& content) const
{
    content.clear();
    if (path.empty())
        return false;
    HANDLE file = CreateFileW(Utf8ToWide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    LARGE_INTEGER size{};
    bool ok = GetFileType(file) == FILE_TYPE_DISK && GetFileSizeEx(file, &size) && size.QuadPart >= 0 &&
              static_cast<unsigned long long>(size.QuadPart) <= maxBytes;
    if (ok)
        content.reserve(static_cast<std::size_t>(size.QuadPart));
    char buffer[65536];
    while (ok) {
        DWORD got = 0;
        // The bound is checked before the append, so the content stays within maxBytes even when
        // the file grows meanwhile.
        if (!ReadFile(file, buffer, sizeof buffer, &got, nullptr) || content.size() + got > maxBytes) {
            ok = false;
            break;
        }
        if (got == 0)
            break;
        content.append(buffer, got);
    }
    CloseHandle(file);
    if (!ok)
        content.clear();
    return ok;
}

const IFileReader& SystemFileReader()
{
    static const CWin32FileReader reader;
    return reader;
}
