#include "platform/linux/instance_lock_linux.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

std::string ErrnoText(int error)
{
    return std::strerror(error);
}

std::string OctalMode(mode_t mode)
{
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

// Why the folder at `dir` may not hold the lock, or empty when it may: it must be a real folder
// (no link), of this user, closed to everyone else.
std::string PrivateFolderProblem(const std::string& dir)
{
    struct stat info {};
    if (lstat(dir.c_str(), &info) != 0)
        return dir + ": " + ErrnoText(errno);
    if (S_ISLNK(info.st_mode))
        return dir + " is a symbolic link, not a folder of this user";
    if (!S_ISDIR(info.st_mode))
        return dir + " is not a folder";
    if (info.st_uid != getuid())
        return dir + " belongs to another user (uid " + std::to_string(info.st_uid) + "), not to this one (uid " +
               std::to_string(getuid()) + ")";
    if ((info.st_mode & 0077) != 0)
        return dir + " is open to other users (mode " + OctalMode(info.st_mode) + "; it must be 0700)";
    return {};
}

}  // namespace

std::string RuntimeDirFrom(const char* xdgRuntimeDir, const std::string& fallbackParent, std::string& problem)
{
    if (xdgRuntimeDir != nullptr && *xdgRuntimeDir == '/') {
        // It holds the program's lock and the library it loads: only the user's own private
        // folder will do.
        const std::string privateProblem = PrivateFolderProblem(xdgRuntimeDir);
        if (!privateProblem.empty()) {
            problem = "XDG_RUNTIME_DIR " + privateProblem;
            return {};
        }
        return xdgRuntimeDir;
    }
    std::string dir = fallbackParent + "/qx70-" + std::to_string(getuid());
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        problem = "cannot create " + dir + ": " + ErrnoText(errno);
        return {};
    }
    // A folder someone else made, or a link to one, must not hold our lock.
    problem = PrivateFolderProblem(dir);
    if (!problem.empty())
        return {};
    return dir;
}

std::string UserRuntimeDir(std::string& problem)
{
    return RuntimeDirFrom(std::getenv("XDG_RUNTIME_DIR"), "/tmp", problem);
}

std::string UserRuntimeDir()
{
    std::string problem;
    return UserRuntimeDir(problem);
}

ELockResult CFlockInstanceLock::Acquire(const std::string& name, std::string& problem)
{
    std::string dir = m_strRuntimeDir.empty() ? UserRuntimeDir(problem) : m_strRuntimeDir;
    if (dir.empty())
        return ELockResult::Unusable;
    const std::string path = dir + "/" + name + ".lock";
    // No link is followed, and a planted FIFO or device neither blocks the open nor takes the lock.
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (fd < 0) {
        problem = errno == ELOOP ? path + " is a symbolic link" : "cannot open " + path + ": " + ErrnoText(errno);
        return ELockResult::Unusable;
    }
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(fd);
        problem = path + " is not a regular file";
        return ELockResult::Unusable;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        close(fd);
        if (error == EWOULDBLOCK)
            return ELockResult::HeldByOther;
        problem = "cannot lock " + path + ": " + ErrnoText(error);
        return ELockResult::Unusable;
    }
    // Held until the process ends: the descriptor is never closed.
    return ELockResult::Acquired;
}
