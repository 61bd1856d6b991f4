#pragma once
// The simulator's event log: one line per event, to standard output or a file, safe to use from
// every service thread. Lines carry the seconds since start so a test can order them.
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>

class CSimLog {
public:
    CSimLog();
    ~CSimLog();
    CSimLog(const CSimLog&) = delete;
    CSimLog& operator=(const CSimLog&) = delete;

    // Appends the log to `path` instead of standard output. False (with `error` set) when the
    // file cannot be opened.
    bool OpenFile(const std::string& path, std::string& error);
    // Writes the log to standard error (where a system has no file name for it).
    void UseStandardError() { m_pFile = stderr; }
    // Writes one event line and flushes it, so a reader sees it at once.
    void Line(const std::string& text);

private:
    std::mutex m_mutex;
    std::FILE* m_pFile;
    bool m_bOwnsFile = false;
    std::chrono::steady_clock::time_point m_start;
};
