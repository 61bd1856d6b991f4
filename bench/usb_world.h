#pragma once
// Lets a benchmark program run itself inside the emulated USB world of qx70-usb-sim (QX70_USB_SIM):
// the umockdev preload must be in place when a process starts, so the program starts the
// simulator with itself as the command. The simulator's log goes to a file that the benchmark can
// watch; the benchmark's own standard error stays where it was.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace bench_usb_world {

inline constexpr const char* kLogVariable = "QX70_BENCH_PRINTER_LOG";
inline constexpr const char* kSerialVariable = "QX70_BENCH_SERIAL";
inline constexpr const char* kStderrVariable = "QX70_BENCH_STDERR_FD";
inline constexpr int kStderrCopy = 3;

inline bool InUsbWorld()
{
    return std::getenv("UMOCKDEV_DIR") != nullptr;
}

// Inside the world: restores the benchmark's own standard error. The printer's log file and
// serial, or empty when the program was started inside the world by hand.
inline void TakeOverStandardError()
{
    if (std::getenv(kStderrVariable) != nullptr) {
        dup2(kStderrCopy, STDERR_FILENO);
        close(kStderrCopy);
        unsetenv(kStderrVariable);
    }
}
inline std::string PrinterLogPath()
{
    return std::getenv(kLogVariable) ? std::getenv(kLogVariable) : "";
}
inline std::string PrinterSerial()
{
    return std::getenv(kSerialVariable) ? std::getenv(kSerialVariable) : "";
}

// Outside the world: runs this program (with `arguments`) inside qx70-usb-sim with `simOptions`,
// in a short temporary folder of its own, and returns its exit status; 1 when it cannot start.
inline int RunInsideUsbWorld(const std::vector<std::string>& simOptions, const std::vector<std::string>& arguments)
{
    namespace fs = std::filesystem;
    std::string folder = "/tmp/qx70-bench-XXXXXX";  // short: the emulation's socket paths are limited
    if (mkdtemp(folder.data()) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    // A scheduler run as root runs its backends as lp, which must reach the folder.
    fs::permissions(folder, fs::perms(0711), fs::perm_options::replace);
    const std::string serial = "QX70BENCH" + std::to_string(getpid());
    const std::string log = folder + "/printer.log";
    const std::string self = fs::read_symlink("/proc/self/exe").string();

    std::vector<std::string> command = {QX70_USB_SIM, "--serial", serial};
    command.insert(command.end(), simOptions.begin(), simOptions.end());
    command.insert(command.end(), {"--usb", "--", self});
    command.insert(command.end(), arguments.begin(), arguments.end());

    const pid_t child = fork();
    if (child == 0) {
        if (dup2(STDERR_FILENO, kStderrCopy) < 0)
            _exit(127);
        const int file = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (file < 0 || dup2(file, STDERR_FILENO) < 0)
            _exit(127);
        setenv("TMPDIR", folder.c_str(), 1);
        setenv(kLogVariable, log.c_str(), 1);
        setenv(kSerialVariable, serial.c_str(), 1);
        setenv(kStderrVariable, std::to_string(kStderrCopy).c_str(), 1);
        // The simulator's shared objects have fixed names: a prefix of this run's own.
        setenv("QX70_SIM_PREFIX", (serial + "-").c_str(), 1);
        std::vector<char*> argv;
        for (std::string& word : command)
            argv.push_back(word.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) < 0)
        status = 1 << 8;
    std::error_code error;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "the emulated printer's log (%s):\n", log.c_str());
        std::ifstream in(log);
        for (std::string line; std::getline(in, line);)
            std::fprintf(stderr, "  %s\n", line.c_str());
    }
    fs::remove_all(folder, error);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

// Follows the printer's log file from its current end.
class CPrinterLog {
public:
    explicit CPrinterLog(std::string path) : m_strPath(std::move(path))
    {
        std::error_code error;
        m_nOffset = std::filesystem::file_size(m_strPath, error);
        if (error)
            m_nOffset = 0;
    }
    // Waits until a line written since the last call contains `text`; false after `limit`.
    bool WaitFor(const std::string& text, std::chrono::milliseconds limit = std::chrono::seconds(20))
    {
        std::string line;
        return WaitForLine(text, line, limit);
    }
    // The same, keeping the line found in `found`.
    bool WaitForLine(const std::string& text, std::string& found,
                     std::chrono::milliseconds limit = std::chrono::seconds(20))
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            std::ifstream in(m_strPath, std::ios::binary);
            in.seekg(static_cast<std::streamoff>(m_nOffset));
            std::string line;
            while (std::getline(in, line)) {
                if (in.eof())
                    break;  // a line still being written
                m_nOffset += line.size() + 1;
                if (line.find(text) != std::string::npos) {
                    found = line;
                    return true;
                }
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        return false;
    }

private:
    std::string m_strPath;
    std::uintmax_t m_nOffset = 0;
};

}  // namespace bench_usb_world
