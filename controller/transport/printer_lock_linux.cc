/*
 * Turns a queue name into a lock file path, opens that file and takes an flock on its descriptor
 * by polling. Processes exclude each other only when they arrive at the same path, so folder,
 * prefix and queue name must agree between them. The descriptor stays open for the object's life,
 * while Acquire and Release only change the lock on it.
 */
#include "controller/transport/printer_lock.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "controller/transport/sim_memory_layout.h"

namespace {

constexpr auto kRetryPause = std::chrono::milliseconds(2);

bool IsDirectory(const char* path)
{
    struct stat info {};
    return stat(path, &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

std::string CPrinterLock::LockFolder()
{
    if (const char* folder = std::getenv(kFolderVariable); folder && *folder)
        return folder;
    return IsDirectory("/run/lock") ? "/run/lock" : "/var/tmp";
}

std::string CPrinterLock::FileName(const std::string& queueName)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string name = "Orvendel_";
    for (const char c : queueName) {
        // Unsigned, so that a byte from 0x80 up gives a valid index into kHex. The percent sign is
        // escaped too, which keeps different queue names apart: "Front Desk" becomes
        // "Orvendel_Front%20Desk.lock".
        const auto byte = static_cast<unsigned char>(c);
        if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') ||
            byte == '.' || byte == '_' || byte == '-') {
            name += c;
        } else {
            name += '%';
            name += kHex[byte >> 4];
            name += kHex[byte & 0x0F];
        }
    }
    return name + ".lock";
}

std::unique_ptr<CPrinterLock> CPrinterLock::Open(const std::string& queueName)
{
    // A test run's shared-object prefix keeps its locks apart from other runs' as well.
    const char* prefix = std::getenv(simmem::kNamePrefixVariable);
    const std::string path = LockFolder() + "/" + FileName((prefix ? prefix : "") + queueName);
    // O_NONBLOCK keeps the open from hanging on a FIFO of that name, which the file type check
    // then turns away.
    constexpr int kFlags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    // Open an existing file first: in a sticky folder the kernel refuses O_CREAT on another
    // user's file (protected_regular), and a flock needs no write access.
    int fd = open(path.c_str(), kFlags);
    if (fd < 0 && errno == ENOENT) {
        // With O_EXCL only the process that made the file sets its mode; one that loses the race
        // gets EEXIST and opens the winner's file.
        fd = open(path.c_str(), kFlags | O_CREAT | O_EXCL, 0644);
        if (fd >= 0)
            fchmod(fd, 0644);  // every user of the printer must be able to open it, whatever the umask
        else if (errno == EEXIST)
            fd = open(path.c_str(), kFlags);
    }
    if (fd < 0)
        return nullptr;
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(fd);
        return nullptr;
    }
    return std::unique_ptr<CPrinterLock>(new CPrinterLock(fd));
}

CPrinterLock::~CPrinterLock()
{
    close(static_cast<int>(m_hFile));
}

bool CPrinterLock::Acquire(int timeoutMs, IClock& clock)
{
    // Not counted: after repeated calls a single Release gives the lock up.
    if (m_bHeld)
        return true;
    const auto deadline = clock.Now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    for (;;) {
        if (flock(static_cast<int>(m_hFile), LOCK_EX | LOCK_NB) == 0) {
            m_bHeld = true;
            return true;
        }
        if (errno != EWOULDBLOCK && errno != EINTR)
            return false;
        // Checked after the attempt, so a time-out of 0 or less still tries once.
        if (clock.Now() >= deadline)
            return false;
        clock.Sleep(kRetryPause);
    }
}

void CPrinterLock::Release()
{
    if (!m_bHeld)
        return;
    flock(static_cast<int>(m_hFile), LOCK_UN);
    m_bHeld = false;
}
