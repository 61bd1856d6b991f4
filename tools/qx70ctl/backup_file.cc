/*
 * Writes a backup through a temporary file that is moved to its final name, and reads one back
 * into memory under a size limit. For a write, one look at the target at the start settles whether
 * it is refused, which mode and owner the new file gets, and which kind of rename ends the work.
 * The target is looked at again just before it is replaced, so a change made in between leads to a
 * refusal.
 */
#include "tools/qx70ctl/backup_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sys/syscall.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// Reads errno, so it has to be called straight after the failed call, before another one can
// change it.
std::string Reason(const std::string& what, const std::string& path)
{
    return what + " " + path + ": " + std::strerror(errno);
}

mode_t NewFileMode()
{
    // The mask can be read only by setting it, which affects the whole process until the next line
    // restores it. A mask of 027 gives 0640.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

const char* KindOf(mode_t mode)
{
    if (S_ISLNK(mode))
        return "a symbolic link";
    if (S_ISDIR(mode))
        return "a folder";
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return "a device";
    if (S_ISFIFO(mode))
        return "a named pipe";
    if (S_ISSOCK(mode))
        return "a socket";
    return "not a regular file";
}

}  // namespace

bool WriteFileReplacing(const std::string& path, std::span<const std::uint8_t> data, std::string& error)
{
    // What is at the path now decides: nothing (a new file), a regular file (replaced, with its
    // mode and owner), or something else, which a backup must never replace.
    struct stat existing {};
    // lstat does not follow a link, so a symbolic link is seen as one and refused instead of its
    // target being replaced. A failure other than ENOENT stops the write, because what is at the
    // path is then unknown.
    bool exists = ::lstat(path.c_str(), &existing) == 0;
    if (!exists && errno != ENOENT) {
        error = Reason("cannot look at", path);
        return false;
    }
    if (exists && !S_ISREG(existing.st_mode)) {
        error = "refusing to write the backup to " + path + ": it is " + KindOf(existing.st_mode) +
                ", and a backup replaces only a regular file; give the path of a file";
        return false;
    }
    // Kept in the target's own folder, since a rename cannot cross file systems.
    std::string temp = path + ".XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        error = Reason("cannot create a file beside", path);
        return false;
    }
    bool ok = true;
    std::size_t done = 0;
    while (ok && done < data.size()) {
        // A write may take fewer bytes than asked, so each round goes on from done.
        const ssize_t written = ::write(fd, data.data() + done, data.size() - done);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            error = Reason("cannot write", temp);
            ok = false;
        } else {
            done += static_cast<std::size_t>(written);
        }
    }
    // mkostemp creates the file readable and writable by its owner alone, so the contents stay
    // private until the final mode is set here, after the last byte.
    const mode_t mode = exists ? (existing.st_mode & 07777) : NewFileMode();
    if (ok && (::fchmod(fd, mode) != 0 || ::fsync(fd) != 0)) {
        error = Reason("cannot finish", temp);
        ok = false;
    }
    // Root writing another user's file gives it back to that user.
    if (ok && exists && ::geteuid() == 0 && ::fchown(fd, existing.st_uid, existing.st_gid) != 0) {
        error = Reason("cannot keep the owner of", path);
        ok = false;
    }
    // The descriptor is closed whatever happened before, but its error is reported only when no
    // earlier one is.
    if (::close(fd) != 0 && ok) {
        error = Reason("cannot finish", temp);
        ok = false;
    }
    if (ok) {
        // The path may have changed since it was looked at: a missing one must still be missing,
        // an existing one still the same regular file.
        struct stat now {};
        if (!exists) {
            // With this flag the kernel tests for an existing name and renames in one step, so a
            // file made at the path meanwhile is not overwritten. A plain rename would replace it
            // silently.
            if (::syscall(SYS_renameat2, AT_FDCWD, temp.c_str(), AT_FDCWD, path.c_str(), 1 /* RENAME_NOREPLACE */) !=
                0) {
                error = errno == EEXIST
                            ? "refusing to write the backup to " + path + ": something was made there meanwhile"
                            : Reason("cannot write", path);
                ok = false;
            }
        } else if (::lstat(path.c_str(), &now) != 0 || now.st_ino != existing.st_ino || now.st_dev != existing.st_dev) {
            error = "refusing to write the backup to " + path + ": it was replaced meanwhile";
            ok = false;
        } else if (::rename(temp.c_str(), path.c_str()) != 0) {
            error = Reason("cannot write", path);
            ok = false;
        }
    }
    // After a successful rename the temporary name is gone; on failure the file still has it and
    // is removed.
    if (!ok)
        ::unlink(temp.c_str());
    return ok;
}

bool ReadBackupFile(const std::string& path, std::vector<std::uint8_t>& data, std::string& error)
{
    // Non-blocking, so opening a named pipe without a writer returns and the type test below can
    // refuse it.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        error = Reason("cannot open", path);
        return false;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        error = path + ": not a regular file";
        ::close(fd);
        return false;
    }
    // Earlier contents are dropped only once the file is known to be regular. A later failure can
    // leave part of the file here, so callers must go by the result.
    data.clear();
    std::uint8_t chunk[65536];
    for (;;) {
        const ssize_t count = ::read(fd, chunk, sizeof chunk);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0) {
            error = Reason("cannot read", path);
            ::close(fd);
            return false;
        }
        if (count == 0)
            break;
        // Tested before the block is added, so data does not grow past the limit. Exactly 1048576
        // bytes are accepted, one more is not.
        if (data.size() + static_cast<std::size_t>(count) > kMaxBackupFileSize) {
            error = path + ": larger than any settings backup (over " + std::to_string(kMaxBackupFileSize) + " bytes)";
            ::close(fd);
            return false;
        }
        data.insert(data.end(), chunk, chunk + count);
    }
    ::close(fd);
    return true;
}
