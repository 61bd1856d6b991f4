#pragma once
// What qx70ctl needs of the system: where the controller library lies, loading it, the stop
// signals held off while a restore writes the printer's settings, and the standard streams.
// ctl_platform_posix.cc on Linux, win32/ctl_platform_win32.cc on Windows (chosen by CMake).
#include <string>

#include "controller/api/iqx70_controller.h"

// The library to load: `given` (the --library option), else the setting QX70CTL_LIBRARY, else
// the library beside this program (libQX70Controller.so, QX70Controller.dll). Always a path that
// names a folder, never a bare name that the system would look up on its search path.
std::string ControllerLibraryPath(const std::string& given);

// The loaded library and its controller; closes the printer and unloads on destruction.
class CLoadedController {
public:
    CLoadedController() = default;
    ~CLoadedController();
    CLoadedController(const CLoadedController&) = delete;
    CLoadedController& operator=(const CLoadedController&) = delete;

    // Loads the library at `path` and asks it for its controller. False with `error` set.
    bool Load(const std::string& path, std::string& error);
    IQX70Controller& Controller() { return *m_pController; }
    void SetOpen() { m_bOpen = true; }

private:
    void* m_pHandle = nullptr;
    IQX70Controller* m_pController = nullptr;
    bool m_bOpen = false;
};

// While it lives, the stop signals (Ctrl+C and the like) wait.
class CDeferStopSignals {
public:
    CDeferStopSignals();
    ~CDeferStopSignals();
    CDeferStopSignals(const CDeferStopSignals&) = delete;
    CDeferStopSignals& operator=(const CDeferStopSignals&) = delete;

    // The name of a stop signal that came while this lived and ends the tool when it goes; empty
    // when none came (always empty where the system has no such signals).
    std::string PendingStopSignal() const;

private:
    unsigned char m_saved[256];  // the system's saved state
};

// Why the simulator's printer could not be opened, when the printer's lock file is the reason: its
// path and what is wrong with it (a link, a folder, a pipe, held by another process, another
// user's); empty otherwise, and where the lock is no file.
std::string SimulatorLockFileProblem();

// Standard output as qx70ctl writes it: a closed pipe ends no write by a signal, and the bytes
// go out as written (no line-end translation).
void PrepareStandardStreams();
