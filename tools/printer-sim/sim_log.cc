#include "tools/printer-sim/sim_log.h"

#include <cerrno>
#include <cstring>

CSimLog::CSimLog() : m_pFile(stdout), m_start(std::chrono::steady_clock::now()) {}

CSimLog::~CSimLog()
{
    if (m_bOwnsFile)
        std::fclose(m_pFile);
}

bool CSimLog::OpenFile(const std::string& path, std::string& error)
{
    // Appending, and not inherited: a program the simulator runs that changes the flags of the
    // descriptors it was given (O_NONBLOCK) would take the append away and overwrite the log.
    std::FILE* file = std::fopen(path.c_str(), "ae");
    if (file == nullptr) {
        error = "cannot open log file " + path + ": " + std::strerror(errno);
        return false;
    }
    std::lock_guard lock(m_mutex);
    if (m_bOwnsFile)
        std::fclose(m_pFile);
    m_pFile = file;
    m_bOwnsFile = true;
    return true;
}

void CSimLog::Line(const std::string& text)
{
    auto elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - m_start).count();
    std::lock_guard lock(m_mutex);
    std::fprintf(m_pFile, "[%9.3f] %s\n", elapsed, text.c_str());
    std::fflush(m_pFile);
}
