/*
 * Creates, checks and removes the POSIX shared memory object that a simulator serves, and reads
 * the file a client names for printing. Ownership of a name rests on flock: the lock belongs to an
 * open descriptor, so the kernel drops it when the process dies, and a later run can tell a
 * leftover from a name in use. CreateSimSharedMemory leaves the view, size and locked descriptor
 * in the caller's struct, and the intact check and the removal work from that same struct. The
 * events have a lock object of their own, taken and released separately.
 */
#include "tools/usb-sim/sim_shared_memory.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "controller/transport/shared_object_name.h"

namespace {

// The shared object whose lock the simulator serving this user's events holds.
constexpr const char* kEventLockName = "USB Simulator Events Lock";

// Opens the memory object left by an earlier simulator of this name and user. When no process
// holds its lock any more, that simulator is gone: the name is taken back and true returned.
bool TakeBackLeftover(const std::string& name, std::string& error)
{
    const int fd = shm_open(name.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW, 0);
    if (fd < 0) {
        error = std::string("cannot open the existing shared memory /dev/shm") + name + ": " + std::strerror(errno);
        return false;
    }
    struct stat info {};
    // The owner is checked before the lock is tried, so an object of another user is neither
    // locked nor unlinked.
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != geteuid()) {
        error = "the shared memory /dev/shm" + name + " is not this user's; it was left alone";
        close(fd);
        return false;
    }
    // LOCK_NB makes a held lock fail at once instead of waiting for the other simulator to end.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        error = "another simulator of this printer name runs (it holds /dev/shm" + name + ")";
        close(fd);
        return false;
    }
    // Unlinking removes just the name: a process that still maps the old object keeps its pages,
    // while the caller's next create gets a new object.
    shm_unlink(name.c_str());
    close(fd);
    return true;
}

}  // namespace

bool CreateSimSharedMemory(const std::string& name, std::size_t size, SSimSharedMemory& memory, std::string& error)
{
    int fd = shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 && errno == EEXIST) {
        if (!TakeBackLeftover(name, error))
            return false;
        // O_EXCL stays on the second try, so a name that someone else created in between fails
        // here instead of being shared.
        fd = shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    }
    if (fd < 0) {
        error = "cannot create the shared memory /dev/shm" + name + ": " + std::strerror(errno);
        return false;
    }
    // A new object has size 0. ftruncate extends it with zero bytes, and it must come before any
    // access to the view, which would otherwise fault past the end.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0 || ftruncate(fd, static_cast<off_t>(size)) != 0) {
        error = "cannot size the shared memory /dev/shm" + name + ": " + std::strerror(errno);
        close(fd);
        shm_unlink(name.c_str());
        return false;
    }
    void* view = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (view == MAP_FAILED) {
        error = "cannot map the shared memory /dev/shm" + name + ": " + std::strerror(errno);
        close(fd);
        shm_unlink(name.c_str());
        return false;
    }
    memory.pView = static_cast<std::uint8_t*>(view);
    memory.nSize = size;
    // The descriptor stays open after mmap: it carries the lock, and fstat on it gives the current
    // size.
    memory.nFd = fd;
    return true;
}

void RemoveSimSharedMemory(const std::string& name, SSimSharedMemory& memory)
{
    if (memory.pView)
        munmap(memory.pView, memory.nSize);
    // The name goes while the lock is still held; closing the descriptor afterwards gives up the
    // lock.
    shm_unlink(name.c_str());
    if (memory.nFd >= 0)
        close(memory.nFd);
    memory = {};
}

bool SimSharedMemoryIntact(const SSimSharedMemory& memory)
{
    struct stat info {};
    // A larger object passes too, since the mapped range is still backed. After removal nFd is -1
    // and the answer is false.
    return memory.nFd >= 0 && fstat(memory.nFd, &info) == 0 && info.st_size >= static_cast<off_t>(memory.nSize);
}

bool TakeSimEventLock(SSimEventLock& lock, std::string& error)
{
    const std::string name = SharedObjectName(kEventLockName);
    // There is no O_EXCL here: a lock object left behind does no harm, because holding the lock
    // counts and not the existence of the name.
    const int fd = shm_open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    struct stat info {};
    if (fd < 0 || fstat(fd, &info) != 0 || info.st_uid != geteuid()) {
        error = "cannot take the simulator events' lock /dev/shm" + name + " (it may be another user's)";
        if (fd >= 0)
            close(fd);
        return false;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        error = "another simulator serves this user's simulator events (one of another printer name)";
        close(fd);
        return false;
    }
    lock.nFd = fd;
    return true;
}

void ReleaseSimEventLock(SSimEventLock& lock)
{
    // Without the lock the name may belong to another simulator, so it is not unlinked.
    if (lock.nFd < 0)
        return;
    shm_unlink(SharedObjectName(kEventLockName).c_str());
    close(lock.nFd);
    lock.nFd = -1;
}

bool ReadSimOutputFile(const std::string& path, std::size_t limit, std::vector<std::uint8_t>& bytes, std::string& why)
{
    // O_NONBLOCK keeps open from waiting for a writer when the path names a FIFO; the S_ISREG test
    // then turns it away.
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    struct stat info {};
    if (fd < 0 || fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || static_cast<std::size_t>(info.st_size) > limit) {
        why = fd < 0 ? std::strerror(errno) : "not a regular file of at most " + std::to_string(limit >> 20) + " MiB";
        if (fd >= 0)
            close(fd);
        return false;
    }
    bytes.assign(static_cast<std::size_t>(info.st_size), 0);
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t got = read(fd, bytes.data() + done, bytes.size() - done);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        done += static_cast<std::size_t>(got);
    }
    close(fd);
    // Cuts the buffer to what was read, so a file that shrank after fstat leaves no zero padding
    // at the end.
    bytes.resize(done);
    return true;
}
