/*
 * Reads whole input files into memory and puts finished outputs in place under their final names.
 * Both public functions hold one descriptor from opening to closing, so the checks and the data
 * concern the same file even if its name is changed meanwhile. Once the descriptor is open, errors
 * are noted instead of returned at once, so that one close, and for a write one unlink, serves the
 * failure paths too.
 */
#include "packer_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

std::string Describe(const std::string& path, const std::string& what)
{
    return path + ": " + what;
}

std::string SystemError(const std::string& path, const char* doing, int error)
{
    return path + ": " + doing + ": " + std::strerror(error);
}

// The folder part of `path` ("." for a bare name) and the name part.
void SplitPath(const std::string& path, std::string& folder, std::string& name)
{
    // "out" gives "." and "out", "/out" gives "/" and "out", "a/b" gives "a" and "b". A path
    // ending in a slash gives an empty name, which ReplaceFile refuses.
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) {
        folder = ".";
        name = path;
    } else {
        folder = slash == 0 ? "/" : path.substr(0, slash);
        name = path.substr(slash + 1);
    }
}

}  // namespace

bool ReadRegularFile(const std::string& path, std::uint64_t limit, std::vector<std::uint8_t>& content,
                     std::string& error)
{
    content.clear();
    limit = std::min(limit, kMaxPackerInputBytes);
    // Non-blocking, so that opening a FIFO without a writer returns; it is refused below.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        error = SystemError(path, "cannot read", errno);
        return false;
    }
    struct stat info {};
    bool ok = false;
    // Asks about the open descriptor, not the path, so what is checked is what is read.
    if (fstat(fd, &info) != 0) {
        error = SystemError(path, "cannot read", errno);
    } else if (S_ISDIR(info.st_mode)) {
        error = Describe(path, "is a folder, not a file");
    } else if (!S_ISREG(info.st_mode)) {
        error = Describe(path, "is not a regular file (FIFOs, devices and sockets are not read)");
    } else if (static_cast<std::uint64_t>(info.st_size) > limit) {
        error = Describe(path, std::to_string(info.st_size) + " bytes are more than puf-pack takes (at most " +
                                   std::to_string(limit) + ")");
    } else {
        ok = true;
        // Only a hint from the size seen at opening; the loop reads to the real end of the file.
        content.reserve(static_cast<std::size_t>(info.st_size));
        std::uint8_t buffer[65536];
        while (true) {
            const ssize_t got = read(fd, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0) {
                error = SystemError(path, "read error", errno);
                ok = false;
                break;
            }
            if (got == 0)
                break;
            // The size test above covers only the moment of opening. A file still being written
            // can grow, so the limit is tested again before each block is added.
            if (content.size() + static_cast<std::size_t>(got) > limit) {
                error = Describe(path, "grew past " + std::to_string(limit) + " bytes while it was read");
                ok = false;
                break;
            }
            content.insert(content.end(), buffer, buffer + got);
        }
    }
    close(fd);
    if (!ok)
        content.clear();
    return ok;
}

bool ReplaceFile(const std::string& path, const std::uint8_t* data, std::size_t size, std::string& error)
{
    std::string folder, name;
    SplitPath(path, folder, name);
    if (name.empty() || name == "." || name == "..") {
        error = Describe(path, "names no file");
        return false;
    }
    // mkstemp opens with O_CREAT | O_EXCL: a name that exists, a link included, is never opened.
    std::string temporary = (folder == "/" ? "/" : folder + "/") + "." + name + ".XXXXXX";
    const int fd = mkstemp(temporary.data());
    if (fd < 0) {
        error = SystemError(path, "cannot write", errno);
        return false;
    }
    // umask can be read only by setting it, so it is put back at once. mkstemp creates the file
    // for its owner alone; a mask of 022 makes that 0666 & ~022 = 0644.
    const mode_t mask = umask(0);
    umask(mask);
    bool ok = fchmod(fd, 0666 & ~mask) == 0;
    int failure = ok ? 0 : errno;
    for (std::size_t done = 0; ok && done < size;) {
        const ssize_t wrote = write(fd, data + done, size - done);
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0) {
            // A write that returns 0 sets no errno, so EIO stands in. Short writes are normal and
            // simply continue from done.
            failure = wrote < 0 ? errno : EIO;
            ok = false;
            break;
        }
        done += static_cast<std::size_t>(wrote);
    }
    // The data has to reach the disk before the rename, or a crash could leave the final name on
    // an incomplete file.
    if (ok && fsync(fd) != 0) {
        failure = errno;
        ok = false;
    }
    // Closed on failure too, but an earlier error is kept because it is the cause.
    if (close(fd) != 0 && ok) {
        failure = errno;
        ok = false;
    }
    if (ok && rename(temporary.c_str(), path.c_str()) != 0) {
        failure = errno;
        ok = false;
    }
    // The reason was saved in failure, since unlink may overwrite errno.
    if (!ok) {
        unlink(temporary.c_str());
        error = SystemError(path, "cannot write", failure);
    }
    return ok;
}
