/*
 * Finds and loads the controller library, holds back stop signals, explains a blocked simulator
 * lock and sets up standard output, all with Linux calls. The path from ControllerLibraryPath goes
 * to Load, which must succeed before Controller() may be used. The destructor then closes a
 * printer marked with SetOpen and unloads the library.
 */
#include "tools/qx70ctl/ctl_platform.h"

#include "controller/transport/printer_lock.h"
#include "controller/transport/sim_memory_layout.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <limits.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

namespace {

constexpr const char* kLibraryName = "libQX70Controller.so";

static_assert(sizeof(sigset_t) <= 256, "the saved signal mask must fit");

}  // namespace

std::string ControllerLibraryPath(const std::string& given)
{
    std::string path = given;
    if (path.empty())
        if (const char* env = std::getenv("QX70CTL_LIBRARY"); env && *env)
            path = env;
    if (path.empty()) {
        char self[PATH_MAX] = {};
        const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
        // readlink writes no terminator, so its length bounds the string; a failure gives an empty
        // folder.
        std::string dir = length > 0 ? std::string(self, static_cast<std::size_t>(length)) : std::string();
        // "/usr/bin/qx70ctl" gives "/usr/bin/". Without a slash, npos + 1 wraps to 0 and the
        // folder is empty.
        dir = dir.substr(0, dir.find_last_of('/') + 1);
        path = (dir.empty() ? std::string("./") : dir) + kLibraryName;
        // Installed, the library lives in the package's own library folder, not beside the tool.
        const std::string installed = dir + QX70CTL_INSTALLED_LIBRARY;
        // A library beside the tool wins. When neither file exists the path stays beside the tool,
        // and Load's message names that place.
        if (!dir.empty() && ::access(path.c_str(), F_OK) != 0 && ::access(installed.c_str(), F_OK) == 0)
            path = installed;
    }
    // A bare name would be looked up on the library search path, not where the user meant.
    if (path.find('/') == std::string::npos)
        path = "./" + path;
    return path;
}

bool CLoadedController::Load(const std::string& path, std::string& error)
{
    // RTLD_NOW makes an unresolved function fail here instead of at its first call in the middle
    // of a command.
    m_pHandle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!m_pHandle) {
        const char* reason = ::dlerror();
        error = "cannot load the controller library " + path + ": " + (reason ? reason : "unknown error");
        return false;
    }
    using ApiFunction = IQX70Controller* (*)();
    auto api = reinterpret_cast<ApiFunction>(::dlsym(m_pHandle, "QX70ControllerAPI"));
    m_pController = api ? api() : nullptr;
    if (!m_pController) {
        // The handle stays set on this failure, and the destructor unloads it.
        error = path + " is not the QX-70 controller library (no QX70ControllerAPI)";
        return false;
    }
    return true;
}

CLoadedController::~CLoadedController()
{
    // Close runs code inside the library, so it must come before dlclose.
    if (m_pController && m_bOpen)
        m_pController->Close();
    if (m_pHandle)
        ::dlclose(m_pHandle);
}

CDeferStopSignals::CDeferStopSignals()
{
    // A signal in the middle would leave the printer with part of its settings written.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
        sigaddset(&stopSignals, signal);
    sigset_t previous;
    sigprocmask(SIG_BLOCK, &stopSignals, &previous);
    std::memcpy(m_saved, &previous, sizeof previous);
}

CDeferStopSignals::~CDeferStopSignals()
{
    sigset_t previous;
    std::memcpy(&previous, m_saved, sizeof previous);
    // Restoring the old mask, instead of unblocking the four signals, keeps blocked what was
    // blocked before. A pending signal is delivered during this call.
    sigprocmask(SIG_SETMASK, &previous, nullptr);
}

std::string CDeferStopSignals::PendingStopSignal() const
{
    sigset_t pending;
    sigpending(&pending);
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
        if (sigismember(&pending, signal) == 1)
            return strsignal(signal);
    return {};
}

std::string SimulatorLockFileProblem()
{
    const char* prefix = std::getenv(simmem::kNamePrefixVariable);
    const std::string path =
        CPrinterLock::LockFolder() + "/" + CPrinterLock::FileName((prefix ? prefix : "") + std::string("Vantor QX-70"));
    // lstat looks at a link itself and not at its target, which the link test below depends on.
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0)
        return errno == ENOENT ? "" : path + ": " + std::strerror(errno);
    const std::string owner =
        info.st_uid == ::geteuid() ? "" : " (it belongs to user id " + std::to_string(info.st_uid) + ")";
    if (S_ISLNK(info.st_mode))
        return path + " is a symbolic link" + owner;
    if (S_ISDIR(info.st_mode))
        return path + " is a folder" + owner;
    if (S_ISFIFO(info.st_mode))
        return path + " is a named pipe" + owner;
    if (!S_ISREG(info.st_mode))
        return path + " is not a regular file" + owner;
    // The path can change after lstat: O_NOFOLLOW refuses a link, and O_NONBLOCK keeps a pipe from
    // hanging the open.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return path + " cannot be opened: " + std::strerror(errno) + owner;
    // Tries the lock without waiting. If it is granted nobody else holds it, and close gives it up
    // again.
    const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    if (!held)
        return "";
    // Who holds it, from the kernel's list of locks.
    std::string holder;
    std::ifstream locks("/proc/locks");
    std::string line;
    // The colon and the blank bound the number: inode 5678 matches neither 15678 nor 56789.
    const std::string inode = ":" + std::to_string(info.st_ino) + " ";
    while (holder.empty() && std::getline(locks, line))
        if (line.find("FLOCK") != std::string::npos && line.find(inode) != std::string::npos) {
            // "1: FLOCK  ADVISORY  WRITE 1234 08:01:5678 0 EOF": the fifth field is the holder.
            std::istringstream fields(line);
            std::string number, kind, mode, access;
            long pid = 0;
            if (fields >> number >> kind >> mode >> access >> pid && pid > 0)
                holder = " by process " + std::to_string(pid);
        }
    return path + " is held" + holder + owner;
}

// With the signal ignored, a write to a closed pipe fails with EPIPE instead of ending the tool.
void PrepareStandardStreams()
{
    ::signal(SIGPIPE, SIG_IGN);
}
