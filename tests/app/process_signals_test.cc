// The installer's signal handling, each case in a child process of its own so that the test
// program keeps its own dispositions.
#include "platform/linux/process_signals_linux.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>

namespace {

// Runs `body` in a child; returns its wait status.
int InChild(const std::function<int()>& body)
{
    const pid_t child = fork();
    if (child == 0)
        _exit(body());
    int status = 0;
    waitpid(child, &status, 0);
    return status;
}

TEST(ProcessSignals, WriteToAGonePipeFailsInsteadOfEndingTheProcess)
{
    const int status = InChild([] {
        IgnoreBrokenPipes();
        int fds[2];
        if (pipe(fds) != 0)
            return 10;
        close(fds[0]);
        const ssize_t written = write(fds[1], "x", 1);
        return written < 0 && errno == EPIPE ? 0 : 11;
    });
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(ProcessSignals, FirstStopSignalAsksSecondEndsAtOnce)
{
    for (const int first : {SIGINT, SIGTERM}) {
        for (const int second : {SIGINT, SIGTERM}) {
            SCOPED_TRACE(testing::Message() << "signals " << first << ", " << second);
            const int status = InChild([&] {
                InstallStopSignals();
                if (StopRequested())
                    return 20;
                raise(first);
                if (!StopRequested())
                    return 21;  // the first one only asks
                raise(second);
                return 22;  // not reached: the second one ends the process
            });
            ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
            EXPECT_EQ(WTERMSIG(status), second);
        }
    }
}

TEST(ProcessSignals, AnIgnoredSignalStaysIgnored)
{
    const int status = InChild([] {
        signal(SIGINT, SIG_IGN);
        InstallStopSignals();
        raise(SIGINT);
        return StopRequested() ? 30 : 0;
    });
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
