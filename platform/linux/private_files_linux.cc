/*
 * Keeps files in a per-user folder, checking type and owner before it reads or overwrites one.
 * Folder() comes first: it makes or opens the folder, checks what it opened and keeps a descriptor
 * of it. At() then maps a path below that folder to the descriptor and a bare name, which the
 * other operations use, so they stay in the checked folder even if its path later leads elsewhere.
 * Without an open folder, or for other paths, they work on the path as given.
 */
#include "platform/linux/private_files_linux.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include "platform/linux/instance_lock_linux.h"

namespace {

constexpr const char* kFolderName = "QX70Firm200";

// Returns false so that a bool method can fill the error and leave in one statement.
bool Fail(SFileError& error, int number, const char* operation, const std::string& path)
{
    error.nErrno = number;
    error.strOperation = operation;
    error.strPath = path;
    return false;
}

// A regular file of this user: anything else (a device, a pipe, someone else's file) is not
// ours to read or overwrite.
bool IsOwnRegularFile(int fd)
{
    struct stat info {};
    return fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == geteuid();
}

// Owns one descriptor and closes it on every return path. Copying is deleted because two owners
// would close the same number twice.
class CFileDescriptor {
public:
    explicit CFileDescriptor(int fd) : m_nFd(fd) {}
    ~CFileDescriptor()
    {
        if (m_nFd >= 0)
            close(m_nFd);
    }
    CFileDescriptor(const CFileDescriptor&) = delete;
    CFileDescriptor& operator=(const CFileDescriptor&) = delete;
    int Get() const { return m_nFd; }
    // Closes now; false when the close reported an error (a write that did not reach the file).
    bool Close()
    {
        // The member is cleared before closing, so the destructor does not close the number again,
        // even when close reports an error.
        const int fd = m_nFd;
        m_nFd = -1;
        return close(fd) == 0;
    }

private:
    int m_nFd;
};

}  // namespace

CPrivateFilesLinux::~CPrivateFilesLinux()
{
    if (m_nFolderFd >= 0)
        close(m_nFolderFd);
}

std::optional<std::string> CPrivateFilesLinux::Folder(SFileError& error)
{
    const std::string base = m_strBaseDir.empty() ? UserRuntimeDir() : m_strBaseDir;
    if (base.empty()) {
        Fail(error, EACCES, "find a private folder in", "$XDG_RUNTIME_DIR");
        return std::nullopt;
    }
    const std::string folder = base + "/" + kFolderName;
    // Both the creation and the opening below go through this descriptor, so they act in the same
    // base folder even if its path changes in between.
    CFileDescriptor baseDir(open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (baseDir.Get() < 0) {
        Fail(error, errno, "open the folder", base);
        return std::nullopt;
    }
    // An existing entry is accepted here; the open and the checks below decide whether it is
    // usable.
    if (mkdirat(baseDir.Get(), kFolderName, 0700) != 0 && errno != EEXIST) {
        Fail(error, errno, "create the folder", folder);
        return std::nullopt;
    }
    // Opened without following a link, then checked on what was opened.
    const int fd = openat(baseDir.Get(), kFolderName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        Fail(error, errno == ENOTDIR ? ENOTDIR : errno, "open the folder", folder);
        return std::nullopt;
    }
    // Closes fd on every return from here on; the object keeps a duplicate instead.
    CFileDescriptor opened(fd);
    struct stat info {};
    if (fstat(fd, &info) != 0) {
        Fail(error, errno, "open the folder", folder);
        return std::nullopt;
    }
    // Only a folder that no one else can write into may hold a library this program loads.
    if (info.st_uid != geteuid() || (info.st_mode & 07777) != 0700) {
        Fail(error, EPERM, "use the folder (it must be the user's own, of mode 0700)", folder);
        return std::nullopt;
    }
    // The earlier folder is given up only after the new one has passed the checks, so a refusal
    // above leaves it in use.
    if (m_nFolderFd >= 0)
        close(m_nFolderFd);
    m_nFolderFd = dup(fd);
    if (m_nFolderFd < 0) {
        Fail(error, errno, "open the folder", folder);
        return std::nullopt;
    }
    // dup does not carry over the close-on-exec flag, so it is set again to keep the folder out of
    // programs started later.
    fcntl(m_nFolderFd, F_SETFD, FD_CLOEXEC);
    m_strFolder = folder + "/";
    return m_strFolder;
}

std::pair<int, std::string> CPrivateFilesLinux::At(const std::string& path) const
{
    // Only a direct child matches. With the folder "/run/x/QX70Firm200/", the path
    // "/run/x/QX70Firm200/a.so" gives the descriptor and "a.so", while
    // "/run/x/QX70Firm200/sub/a.so" and the folder path itself stay whole with AT_FDCWD.
    if (m_nFolderFd >= 0 && !m_strFolder.empty() && path.size() > m_strFolder.size() &&
        path.compare(0, m_strFolder.size(), m_strFolder) == 0 &&
        path.find('/', m_strFolder.size()) == std::string::npos)
        return {m_nFolderFd, path.substr(m_strFolder.size())};
    return {AT_FDCWD, path};
}

std::string CPrivateFilesLinux::LoadPath(const std::string& path)
{
    const auto [dir, name] = At(path);
    // Without a usable /proc the plain path is the fallback.
    if (dir == AT_FDCWD || access("/proc/self/fd", X_OK) != 0)
        return path;
    // With descriptor 7 and the name "a.so" this is "/proc/self/fd/7/a.so". It leads to the folder
    // only while the descriptor stays open: another successful Folder() call or the destructor
    // ends that.
    return "/proc/self/fd/" + std::to_string(dir) + "/" + name;
}

// False means different, absent, unreadable or not the user's own; the caller cannot tell these
// apart.
bool CPrivateFilesLinux::HasContent(const std::string& path, std::span<const std::uint8_t> bytes)
{
    const auto [dir, name] = At(path);
    CFileDescriptor file(openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (file.Get() < 0 || !IsOwnRegularFile(file.Get()))
        return false;
    struct stat info {};
    // A differing size settles the answer without reading any data.
    if (fstat(file.Get(), &info) != 0 || static_cast<std::uint64_t>(info.st_size) != bytes.size())
        return false;
    std::vector<std::uint8_t> buffer(64 * 1024);
    std::size_t offset = 0;
    while (offset < bytes.size()) {
        const ssize_t got = read(file.Get(), buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR)
            continue;
        // An early end means the file shrank after the size check. The second test keeps the index
        // into bytes in range if it grew.
        if (got <= 0 || offset + static_cast<std::size_t>(got) > bytes.size())
            return false;
        for (ssize_t i = 0; i < got; ++i)
            if (buffer[static_cast<std::size_t>(i)] != bytes[offset + static_cast<std::size_t>(i)])
                return false;
        offset += static_cast<std::size_t>(got);
    }
    std::uint8_t extra = 0;
    // One more read must find the end of the file, otherwise it holds more than the expected
    // bytes. For empty input this is the only read.
    return read(file.Get(), &extra, 1) == 0;
}

bool CPrivateFilesLinux::Write(const std::string& path, std::span<const std::uint8_t> bytes, SFileError& error)
{
    // Opened without truncation first, so that nothing is cut before the file is known to be ours.
    // Plain names, not a structured binding: the lambda below uses them.
    const std::pair<int, std::string> target = At(path);
    // For a path outside the open folder, dir is AT_FDCWD and name is the whole path.
    const int dir = target.first;
    const std::string& name = target.second;
    CFileDescriptor file(openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
    if (file.Get() < 0)
        return Fail(error, errno, "create the file", path);
    if (!IsOwnRegularFile(file.Get()))
        return Fail(error, EPERM, "create the file", path);
    // From here the file is ours: a write that fails takes the partial file away again.
    auto failWrite = [&](int number) {
        Fail(error, number, "write the file", path);
        unlinkat(dir, name.c_str(), 0);
        return false;
    };
    if (ftruncate(file.Get(), 0) != 0)
        return failWrite(errno);
    std::size_t offset = 0;
    while (offset < bytes.size()) {
        const ssize_t put = write(file.Get(), bytes.data() + offset, bytes.size() - offset);
        if (put < 0 && errno == EINTR)
            continue;
        // A write of 0 bytes sets no errno, so it is reported as a full disk rather than retried
        // forever.
        if (put <= 0)
            return failWrite(put < 0 ? errno : ENOSPC);
        offset += static_cast<std::size_t>(put);
    }
    // Closed explicitly because some write errors surface only at close, and the destructor would
    // drop them.
    if (!file.Close())
        return failWrite(errno);
    return true;
}

bool CPrivateFilesLinux::Remove(const std::string& path, SFileError& error)
{
    const auto [dir, name] = At(path);
    // unlinkat removes a link itself, not its target, and a missing file counts as a failure.
    if (unlinkat(dir, name.c_str(), 0) != 0)
        return Fail(error, errno, "delete the file", path);
    return true;
}

IPrivateFiles& UserPrivateFiles()
{
    // One shared object, so the folder opened by one caller's Folder() also serves later callers.
    static CPrivateFilesLinux files;
    return files;
}
