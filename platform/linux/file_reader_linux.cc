/*
 * Reads whole regular files through POSIX calls under a size cap. The short ReadAll hands over to
 * the long one, which opens the path, checks type and size on the open descriptor, and then reads
 * to the end. Refusals go through one lambda, which empties the content and records the cause.
 */
#include "platform/linux/file_reader_linux.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

bool CPosixFileReader::Exists(const std::string& path) const
{
    // stat follows links, so a link whose target is missing counts as absent.
    struct stat info {};
    return !path.empty() && stat(path.c_str(), &info) == 0;
}

bool CPosixFileReader::ReadAll(const std::string& path, std::size_t maxBytes, std::string& content) const
{
    SRefusal refusal;
    return ReadAll(path, maxBytes, content, refusal);
}

bool CPosixFileReader::ReadAll(const std::string& path, std::size_t maxBytes, std::string& content,
                               SRefusal& refusal) const
{
    content.clear();
    refusal = {};
    const auto refuse = [&content, &refusal](int error, std::string reason) {
        content.clear();
        refusal.m_nErrno = error;
        refusal.m_strReason = error != 0 ? std::strerror(error) : std::move(reason);
        return false;
    };
    if (path.empty())
        return refuse(ENOENT, {});
    // Non-blocking open, so that a FIFO without a writer cannot hold us; it is refused below.
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return refuse(errno, {});
    struct stat info {};
    if (fstat(fd, &info) != 0) {
        // Saved first, because close may overwrite errno.
        const int error = errno;
        close(fd);
        return refuse(error, {});
    }
    const std::string tooLarge = "is larger than " + std::to_string(maxBytes) + " bytes";
    if (!S_ISREG(info.st_mode)) {
        close(fd);
        return refuse(0, "is not a regular file");
    }
    if (static_cast<std::size_t>(info.st_size) > maxBytes) {
        close(fd);
        return refuse(0, tooLarge);
    }
    // The size is only a hint from here on: the file may change while it is read, so the loop runs
    // until read returns 0.
    content.reserve(static_cast<std::size_t>(info.st_size));
    char buffer[65536];
    while (true) {
        ssize_t got = read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            const int error = errno;
            close(fd);
            return refuse(error, {});
        }
        // Tested before appending, so content never exceeds maxBytes. With a limit of 100 and 60
        // bytes held, 40 more pass and 41 are refused.
        if (content.size() + static_cast<std::size_t>(got) > maxBytes) {
            close(fd);
            return refuse(0, tooLarge);
        }
        if (got == 0)
            break;
        content.append(buffer, static_cast<std::size_t>(got));
    }
    close(fd);
    return true;
}

const IFileReader& SystemFileReader()
{
    static const CPosixFileReader reader;
    return reader;
}
