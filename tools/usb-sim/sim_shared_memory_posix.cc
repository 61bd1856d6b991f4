#include "tools/usb-sim/sim_shared_memory.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "controller/transport/shared_object_name.h"

bool CreateSimSharedMemory(const std::string& name, std::size_t size, SSimSharedMemory& memory, std::string& error)
{
    const int fd = shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        error = "cannot create the shared memory " + name + ": " + std::strerror(errno);
        if (errno == EEXIST)
            error += " (another simulator of this printer name runs, or one ended without removing it: /dev/shm" +
                     name + ")";
        return false;
    }
    if (ftruncate(fd, static_cast<off_t>(size)) != 0) {
        error = "cannot size the shared memory " + name + ": " + std::strerror(errno);
        close(fd);
        shm_unlink(name.c_str());
        return false;
    }
    void* view = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    if (view == MAP_FAILED) {
        error = "cannot map the shared memory " + name + ": " + std::strerror(errno);
        shm_unlink(name.c_str());
        return false;
    }
    memory.pView = static_cast<std::uint8_t*>(view);
    memory.nSize = size;
    return true;
}

void RemoveSimSharedMemory(const std::string& name, SSimSharedMemory& memory)
{
    if (memory.pView)
        munmap(memory.pView, memory.nSize);
    shm_unlink(name.c_str());
    memory = {};
}

bool SimEventExists(const std::string& eventName)
{
    const int fd = shm_open(SharedObjectName(eventName).c_str(), O_RDWR | O_CLOEXEC, 0);
    if (fd < 0)
        return false;
    close(fd);
    return true;
}

bool ReadSimOutputFile(const std::string& path, std::size_t limit, std::vector<std::uint8_t>& bytes, std::string& why)
{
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
    bytes.resize(done);
    return true;
}
