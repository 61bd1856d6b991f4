#pragma once
// A qx70-usb-sim process for one test: started with a shared-object prefix of its own
// (QX70_SIM_PREFIX) and the given options, stopped with SIGTERM at the end.
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

extern char** environ;

// Runs qx70-usb-sim with the given options until the test ends; Ready() after its ready line.
class CSimulatorProcess {
public:
    CSimulatorProcess(const std::string& prefix, std::vector<std::string> options)
    {
        int pipeFds[2];
        if (pipe(pipeFds) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
        std::vector<std::string> args = {QX70_USB_SIM};
        args.insert(args.end(), options.begin(), options.end());
        std::vector<char*> argv;
        for (std::string& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        setenv("QX70_SIM_PREFIX", prefix.c_str(), 1);
        if (posix_spawn(&m_nPid, QX70_USB_SIM, &actions, nullptr, argv.data(), environ) != 0)
            m_nPid = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(pipeFds[1]);
        m_pStdout = fdopen(pipeFds[0], "r");
        char line[64] = {};
        m_bReady =
            m_nPid > 0 && m_pStdout && std::fgets(line, sizeof line, m_pStdout) && std::string(line) == "ready\n";
    }
    ~CSimulatorProcess() { Stop(); }
    bool Ready() const { return m_bReady; }
    // SIGTERM and the exit status (-1 when it did not exit normally).
    int Stop()
    {
        if (m_nPid <= 0)
            return m_nExit;
        kill(m_nPid, SIGTERM);
        int status = 0;
        waitpid(m_nPid, &status, 0);
        m_nPid = -1;
        m_nExit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (m_pStdout)
            std::fclose(m_pStdout);
        m_pStdout = nullptr;
        return m_nExit;
    }

private:
    pid_t m_nPid = -1;
    FILE* m_pStdout = nullptr;
    bool m_bReady = false;
    int m_nExit = -1;
};

// A shared-object prefix of this process and the running test alone.
inline std::string SimPrefixOfTest(const std::string& tag, const std::string& testName)
{
    std::string prefix = "qx70-" + tag + "-" + std::to_string(getpid()) + "-" + testName + "-";
    for (char& c : prefix)
        if (c == '/')
            c = '_';
    return prefix;
}
