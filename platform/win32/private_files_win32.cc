// The user's private folder on Windows: "Vantor QX70" below the user's temporary folder (which
// only the user may open), made when missing, refused when it is a link (reparse point), not a
// folder, or owned by someone else than the user, the system or the administrators (a folder
// whose security information names no owner, as under Wine, is taken); its files are opened
// without following links, and a file that is a link is refused.
#include <windows.h>

#include <aclapi.h>

#include <cerrno>
#include <vector>

#include "platform/private_files.h"
#include "platform/win32/wide_text_win32.h"

namespace {

// Folds Win32 errors into a few errno values; a code outside the list becomes EIO.
int ErrnoOf(DWORD error)
{
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
        return EACCES;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return ENOSPC;
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS:
        return EEXIST;
    default:
        return EIO;
    }
}

SFileError Error(int number, const char* operation, const std::string& path)
{
    return SFileError{number, operation, path};
}

// A missing path gives INVALID_FILE_ATTRIBUTES, which has all bits set; without the first test it
// would look like a link.
bool IsLink(DWORD attributes)
{
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

// Opens a regular file itself, never what a link points to; null (and the error) otherwise.
HANDLE OpenRegular(const std::string& path, DWORD access, DWORD disposition, DWORD& error)
{
    // The reparse flag opens a link itself, so the check below can see and refuse it. Sharing only
    // reads makes other programs' attempts to write or delete the file fail while it is open.
    HANDLE file = ::CreateFileW(Utf8ToWide(path).c_str(), access, FILE_SHARE_READ, nullptr, disposition,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        error = ::GetLastError();
        return nullptr;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (::GetFileType(file) != FILE_TYPE_DISK || !::GetFileInformationByHandle(file, &info) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))) {
        ::CloseHandle(file);
        // One code stands for every refused kind of file; Write turns it into ELOOP.
        error = ERROR_CANT_ACCESS_FILE;
        return nullptr;
    }
    return file;
}

// The folder's owner is this user, the system or the administrators (or it names none).
bool OwnedByUserOrSystem(const std::wstring& folder)
{
    // The owner points into the descriptor, so the descriptor may be freed only after the last
    // comparison.
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (::GetNamedSecurityInfoW(folder.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr,
                                nullptr, &descriptor) != ERROR_SUCCESS)
        return false;
    bool trusted = owner == nullptr;
    HANDLE token = nullptr;
    if (!trusted && ::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) {
        // The first call only asks for the size, because the SID behind TOKEN_USER varies in
        // length.
        DWORD size = 0;
        ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
        std::vector<BYTE> user(size);
        if (size && ::GetTokenInformation(token, TokenUser, user.data(), size, &size))
            trusted = ::EqualSid(owner, reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid);
        ::CloseHandle(token);
    }
    // A folder made by an elevated process can belong to the administrators group instead of the
    // user.
    for (WELL_KNOWN_SID_TYPE type : {WinLocalSystemSid, WinBuiltinAdministratorsSid}) {
        BYTE known[SECURITY_MAX_SID_SIZE];
        DWORD size = sizeof known;
        if (!trusted && ::CreateWellKnownSid(type, nullptr, known, &size))
            trusted = ::EqualSid(owner, known);
    }
    ::LocalFree(descriptor);
    return trusted;
}

// Folder makes and checks the folder and returns its path as a prefix for file names. The other
// methods take full paths and do not check the folder again, so Folder has to succeed first. The
// class keeps no state between calls.
class CWin32PrivateFiles : public IPrivateFiles {
public:
    std::optional<std::string> Folder(SFileError& error) override
    {
        wchar_t temp[MAX_PATH + 1] = {};
        // The result is the length without the terminator, or the size needed when the buffer is
        // too small, hence both tests. The path ends in a backslash, so the folder name can follow
        // directly.
        const DWORD length = ::GetTempPathW(MAX_PATH + 1, temp);
        if (length == 0 || length > MAX_PATH) {
            error = Error(ENOENT, "find the temporary folder", "");
            return std::nullopt;
        }
        const std::wstring folder = std::wstring(temp, length) + L"Vantor QX70";
        const std::string path = WideToUtf8(folder);
        // An existing folder is the normal case after the first run. The same error also comes
        // when a file or link has that name, which the attributes below sort out.
        if (!::CreateDirectoryW(folder.c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS) {
            error = Error(ErrnoOf(::GetLastError()), "create the folder", path);
            return std::nullopt;
        }
        const DWORD attributes = ::GetFileAttributesW(folder.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY) || IsLink(attributes)) {
            // A link gives ELOOP; a plain file, or a folder that has vanished meanwhile, gives
            // ENOTDIR.
            error = Error(IsLink(attributes) ? ELOOP : ENOTDIR, "open the folder", path);
            return std::nullopt;
        }
        if (!OwnedByUserOrSystem(folder)) {
            error = Error(EPERM, "open the folder", path);
            return std::nullopt;
        }
        return path + "\\";
    }

    bool HasContent(const std::string& path, std::span<const std::uint8_t> bytes) override
    {
        DWORD error = 0;
        HANDLE file = OpenRegular(path, GENERIC_READ, OPEN_EXISTING, error);
        if (!file)
            return false;
        LARGE_INTEGER size{};
        // Comparing lengths first keeps a longer file with the same beginning from passing as
        // equal. Empty bytes match an empty file without any read.
        bool same = ::GetFileSizeEx(file, &size) && static_cast<unsigned long long>(size.QuadPart) == bytes.size();
        std::vector<std::uint8_t> chunk(65536);
        std::size_t done = 0;
        while (same && done < bytes.size()) {
            DWORD got = 0;
            const DWORD want = static_cast<DWORD>(std::min(chunk.size(), bytes.size() - done));
            if (!::ReadFile(file, chunk.data(), want, &got, nullptr) || got == 0) {
                same = false;
                break;
            }
            // A read may return less than asked, so just the bytes received are compared, at
            // offset done. For 100,000 bytes, full reads are 65,536 and then 34,464.
            same = std::equal(chunk.begin(), chunk.begin() + got, bytes.begin() + static_cast<std::ptrdiff_t>(done));
            done += got;
        }
        ::CloseHandle(file);
        return same;
    }

    bool Write(const std::string& path, std::span<const std::uint8_t> bytes, SFileError& error) override
    {
        // CREATE_ALWAYS empties an existing file during the open, before OpenRegular can inspect
        // it, so a link is turned away here first.
        if (IsLink(::GetFileAttributesW(Utf8ToWide(path).c_str()))) {
            error = Error(ELOOP, "create the file", path);
            return false;
        }
        DWORD code = 0;
        HANDLE file = OpenRegular(path, GENERIC_WRITE, CREATE_ALWAYS, code);
        if (!file) {
            error = Error(code == ERROR_CANT_ACCESS_FILE ? ELOOP : ErrnoOf(code), "create the file", path);
            return false;
        }
        std::size_t done = 0;
        bool ok = true;
        while (ok && done < bytes.size()) {
            DWORD written = 0;
            // WriteFile takes a 32-bit count, so the bytes go in pieces of at most 1 MiB: 2.5 MiB
            // is written as 1, 1 and 0.5.
            const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 20));
            // A write that takes nothing counts as a failure; otherwise the loop might not end.
            ok = ::WriteFile(file, bytes.data() + done, piece, &written, nullptr) && written > 0;
            if (!ok)
                error = Error(ErrnoOf(::GetLastError()), "write the file", path);
            done += written;
        }
        ::CloseHandle(file);
        // A partial file is deleted, and only after the handle is closed, since it was opened
        // without delete sharing.
        if (!ok)
            ::DeleteFileW(Utf8ToWide(path).c_str());
        return ok;
    }

    bool Remove(const std::string& path, SFileError& error) override
    {
        // A file that is not there is also a failure, reported as ENOENT.
        if (::DeleteFileW(Utf8ToWide(path).c_str()))
            return true;
        error = Error(ErrnoOf(::GetLastError()), "delete the file", path);
        return false;
    }
};

}  // namespace

IPrivateFiles& UserPrivateFiles()
{
    static CWin32PrivateFiles files;
    return files;
}
