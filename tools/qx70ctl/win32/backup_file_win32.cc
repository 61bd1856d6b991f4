// The settings backup file on Windows: written to a new file beside the target and moved over
// it, read back with the size limit, never through a link.
#include <windows.h>

#include <atomic>
#include <string>

#include "platform/win32/wide_text_win32.h"
#include "tools/qx70ctl/backup_file.h"

namespace {

// Reads the thread's last error when called, so call it before CloseHandle or any other system
// call that could replace the code.
std::string Reason(const std::string& what, const std::string& path)
{
    return what + " " + path + ": error " + std::to_string(::GetLastError());
}

}  // namespace

// The target is untouched until the final move, so a failure while writing leaves the earlier
// backup whole.
bool WriteFileReplacing(const std::string& path, std::span<const std::uint8_t> data, std::string& error)
{
    static std::atomic<unsigned> counter{0};
    std::string temp;
    HANDLE file = INVALID_HANDLE_VALUE;
    for (int attempt = 0; attempt < 100 && file == INVALID_HANDLE_VALUE; ++attempt) {
        temp = path + "." + std::to_string(::GetCurrentProcessId()) + "-" + std::to_string(counter++) + ".tmp";
        // CREATE_NEW refuses a name that exists, so no other file is overwritten. The process id
        // and the counter keep names apart between processes and between calls.
        file = ::CreateFileW(Utf8ToWide(temp).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                             nullptr);
        // Only a taken name is worth another try with the next number; other errors, such as a
        // missing folder, would just repeat.
        if (file == INVALID_HANDLE_VALUE && ::GetLastError() != ERROR_FILE_EXISTS)
            break;
    }
    if (file == INVALID_HANDLE_VALUE) {
        error = Reason("cannot create a file beside", path);
        return false;
    }
    bool ok = true;
    std::size_t done = 0;
    while (ok && done < data.size()) {
        DWORD written = 0;
        // WriteFile takes a 32-bit count, so data goes out in pieces of at most 1 MiB: 2,500,000
        // bytes become 1,048,576 twice and then 402,848.
        const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(data.size() - done, 1u << 20));
        // Success with nothing written counts as failure, or the loop would never advance.
        if (!::WriteFile(file, data.data() + done, piece, &written, nullptr) || written == 0) {
            error = Reason("cannot write", temp);
            ok = false;
        }
        done += written;
    }
    if (ok && !::FlushFileBuffers(file)) {
        error = Reason("cannot finish", temp);
        ok = false;
    }
    ::CloseHandle(file);
    // The handle must be closed by now: it was opened without sharing, which would block the move.
    if (ok && !::MoveFileExW(Utf8ToWide(temp).c_str(), Utf8ToWide(path).c_str(),
                             MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        error = Reason("cannot write", path);
        ok = false;
    }
    if (!ok)
        ::DeleteFileW(Utf8ToWide(temp).c_str());
    return ok;
}

bool ReadBackupFile(const std::string& path, std::vector<std::uint8_t>& data, std::string& error)
{
    // FILE_FLAG_OPEN_REPARSE_POINT opens a link itself instead of its target, so the attribute
    // check below can see and refuse it.
    HANDLE file = ::CreateFileW(Utf8ToWide(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        error = Reason("cannot open", path);
        return false;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (::GetFileType(file) != FILE_TYPE_DISK || !::GetFileInformationByHandle(file, &info) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))) {
        error = path + ": not a regular file";
        ::CloseHandle(file);
        return false;
    }
    data.clear();
    std::uint8_t chunk[65536];
    for (;;) {
        DWORD count = 0;
        if (!::ReadFile(file, chunk, sizeof chunk, &count, nullptr)) {
            error = Reason("cannot read", path);
            ::CloseHandle(file);
            return false;
        }
        // A successful read of zero bytes marks the end of the file.
        if (count == 0)
            break;
        // Checked before appending, so `data` never exceeds the limit; a file of exactly that size
        // is accepted.
        if (data.size() + count > kMaxBackupFileSize) {
            error = path + ": larger than any settings backup (over " + std::to_string(kMaxBackupFileSize) + " bytes)";
            ::CloseHandle(file);
            return false;
        }
        data.insert(data.end(), chunk, chunk + count);
    }
    ::CloseHandle(file);
    return true;
}
