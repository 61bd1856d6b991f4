#include "tools/qx70ctl/ctl_platform.h"

#include <dlfcn.h>
#include <limits.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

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
        std::string dir = length > 0 ? std::string(self, static_cast<std::size_t>(length)) : std::string();
        dir = dir.substr(0, dir.find_last_of('/') + 1);
        path = (dir.empty() ? std::string("./") : dir) + kLibraryName;
        // Installed, the library lives in the package's own library folder, not beside the tool.
        const std::string installed = dir + QX70CTL_INSTALLED_LIBRARY;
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
        error = path + " is not the QX-70 controller library (no QX70ControllerAPI)";
        return false;
    }
    return true;
}

CLoadedController::~CLoadedController()
{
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
    sigprocmask(SIG_SETMASK, &previous, nullptr);
}

void PrepareStandardStreams()
{
    ::signal(SIGPIPE, SIG_IGN);
}
