#include "platform/linux/file_reader_linux.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

bool CPosixFileReader::Exists(const std::string& path) const
{
    struct stat info {};
    return !path.empty() && stat(path.c_str(), &info) == 0;
}

bool CPosixFileReader::ReadAll(const std::string& path, std::size_t maxBytes, std::string& content) const
{
    content.clear();
    if (path.empty())
        return false;
    // Non-blocking open, so that a FIFO without a writer cannot hold us; it is refused below.
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return false;
    struct stat info {};
    bool ok = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && static_cast<std::size_t>(info.st_size) <= maxBytes;
    if (ok)
        content.reserve(static_cast<std::size_t>(info.st_size));
    char buffer[65536];
    while (ok) {
        ssize_t got = read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 || content.size() + static_cast<std::size_t>(got) > maxBytes) {
            ok = false;
            break;
        }
        if (got == 0)
            break;
        content.append(buffer, static_cast<std::size_t>(got));
    }
    close(fd);
    if (!ok)
        content.clear();
    return ok;
}

const IFileReader& SystemFileReader()
{
    static const CPosixFileReader reader;
    return reader;
}
