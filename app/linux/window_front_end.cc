#include "app/linux/window_front_end.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <span>

#include "config/exit_code.h"
#include "platform/private_files.h"
#include "ui/qt/qt_front_end.h"
#include "ui/qt/qt_module_entry.h"

// The module's bytes, embedded by app/CMakeLists.txt.
extern "C" const std::uint8_t qx70_window_module_begin[];
extern "C" const std::uint8_t qx70_window_module_end[];

namespace {

std::span<const std::uint8_t> ModuleBytes()
{
    return {qx70_window_module_begin, static_cast<std::size_t>(qx70_window_module_end - qx70_window_module_begin)};
}

bool WriteAll(int fd, std::span<const std::uint8_t> bytes)
{
    while (!bytes.empty()) {
        const ssize_t written = write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        bytes = bytes.subspan(static_cast<std::size_t>(written));
    }
    return true;
}

// From an anonymous memory file: nothing on disk that another process could change or that
// could be left behind.
void* LoadFromMemory(std::span<const std::uint8_t> bytes, std::string& error)
{
    const int fd = memfd_create("qx70-window", MFD_CLOEXEC);
    if (fd < 0) {
        error = std::string("no memory file: ") + std::strerror(errno);
        return nullptr;
    }
    void* module = nullptr;
    if (!WriteAll(fd, bytes)) {
        error = std::string("cannot write the memory file: ") + std::strerror(errno);
    } else {
        module = dlopen(("/proc/self/fd/" + std::to_string(fd)).c_str(), RTLD_NOW | RTLD_LOCAL);
        if (module == nullptr) {
            const char* why = dlerror();
            error = why != nullptr ? why : "cannot be loaded";
        }
    }
    close(fd);
    return module;
}

// A name of its own for each build of the module (FNV-1a of its bytes), so that installers of
// different builds never rewrite a file that another one has loaded.
std::string ModuleFileName(std::span<const std::uint8_t> bytes)
{
    std::uint64_t hash = 14695981039346656037ull;
    for (std::uint8_t byte : bytes)
        hash = (hash ^ byte) * 1099511628211ull;
    char name[48];
    std::snprintf(name, sizeof(name), "qx70-window-%016llx.so", static_cast<unsigned long long>(hash));
    return name;
}

// From the user's private folder, written as the controller library is (no links followed, mode
// 0700, the user's own folder): where memory files cannot hold programs.
void* LoadFromPrivateFolder(std::span<const std::uint8_t> bytes, std::string& error)
{
    IPrivateFiles& files = UserPrivateFiles();
    SFileError fileError;
    const auto folder = files.Folder(fileError);
    if (folder) {
        const std::string path = *folder + ModuleFileName(bytes);
        if (files.HasContent(path, bytes) || files.Write(path, bytes, fileError)) {
            void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
            if (module == nullptr) {
                const char* why = dlerror();
                error += std::string("; ") + (why != nullptr ? why : path + " cannot be loaded");
            }
            return module;
        }
    }
    error += "; cannot " + fileError.strOperation + " " + fileError.strPath + ": " + std::strerror(fileError.nErrno);
    return nullptr;
}

}  // namespace

void* LoadWindowModule(std::string& error)
{
    const std::span<const std::uint8_t> bytes = ModuleBytes();
    if (void* module = LoadFromMemory(bytes, error))
        return module;
    // The loader names the file it failed on: a library that Qt needs and this machine lacks is
    // missing from either place alike; only a memory file that holds no program is worth a file.
    if (error.rfind("/proc/self/fd/", 0) != 0 && error.rfind("no memory file", 0) != 0 &&
        error.rfind("cannot write the memory file", 0) != 0)
        return nullptr;
    return LoadFromPrivateFolder(bytes, error);
}

CWindowFrontEnd::CWindowFrontEnd(int& argc, char** argv, const CStringTable& strings, const SKestrelContext& context)
    : m_argc(argc), m_argv(argv), m_strings(strings), m_context(context)
{
}

CWindowFrontEnd::~CWindowFrontEnd() = default;

CQtFrontEnd* CWindowFrontEnd::Window()
{
    if (m_bTried)
        return m_pWindow.get();
    m_bTried = true;
    std::string error;
    void* module = LoadWindowModule(error);
    void* entry = module != nullptr ? dlsym(module, kWindowModuleEntry) : nullptr;
    if (entry == nullptr) {
        if (module != nullptr)
            error = std::string("the window module has no ") + kWindowModuleEntry;
        std::fprintf(stderr, "QX70Firm200: no window can be shown (%s); run with --unattended.\n", error.c_str());
        return nullptr;
    }
    WindowFrontEndMaker make = nullptr;
    std::memcpy(&make, &entry, sizeof(make));
    m_pWindow.reset(make(m_argc, m_argv, m_strings, m_context));
    return m_pWindow.get();
}

EMessageResult CWindowFrontEnd::Show(std::uint32_t id, const std::string& text, EMessageIcon icon,
                                     EMessageButtons buttons)
{
    if (CQtFrontEnd* window = Window())
        return static_cast<IMessageBox&>(*window).Show(id, text, icon, buttons);
    std::fprintf(stderr, "%s\n", text.c_str());
    return buttons == EMessageButtons::YesNo ? EMessageResult::No : EMessageResult::Ok;
}

int CWindowFrontEnd::RunModal(const SDialogStart& start)
{
    if (CQtFrontEnd* window = Window())
        return static_cast<IInstallerDialogRunner&>(*window).RunModal(start);
    return KestrelExitCode::FATAL_ERROR;
}
