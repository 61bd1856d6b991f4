#pragma once
// Process exit codes: how an installation ended, for the program that started the installer.
namespace KestrelExitCode {
enum EXITCODE : int {
    SUCCEEDED = 0,        // the printer reported the new firmware (message 180)
    CANCELED = 1,         // the user ended the installer without installing
    ALREADY_RUNNING = 2,  // another installer holds the single-instance lock (169)
    BAD_PARAMETER = 3,    // the command line breaks its rules, or does not fit the build (171)
    INSTALL_FAILED = 4,   // status check, send or installation failed or timed out (167, 168, 170)
    FATAL_ERROR = 5,      // the installer could not start (103, 160, 166); also the initial value
};
}  // namespace KestrelExitCode

// The name of an exit code ("SUCCEEDED", ...), or "UNKNOWN".
inline const char* ExitCodeName(int code)
{
    switch (code) {
    case KestrelExitCode::SUCCEEDED:
        return "SUCCEEDED";
    case KestrelExitCode::CANCELED:
        return "CANCELED";
    case KestrelExitCode::ALREADY_RUNNING:
        return "ALREADY_RUNNING";
    case KestrelExitCode::BAD_PARAMETER:
        return "BAD_PARAMETER";
    case KestrelExitCode::INSTALL_FAILED:
        return "INSTALL_FAILED";
    case KestrelExitCode::FATAL_ERROR:
        return "FATAL_ERROR";
    }
    return "UNKNOWN";
}
