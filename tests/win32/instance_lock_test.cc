// The single-instance lock over a named mutex: a second holder is refused until the first has
// gone. Each test uses a name of its own process, so parallel tests do not meet.
#include <windows.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/win32/instance_lock_win32.h"

namespace {

std::string UniqueName(const char* test)
{
    return std::string("QX70 lock test ") + test + " " + std::to_string(GetCurrentProcessId());
}

TEST(NamedMutexInstanceLockTest, OneHolderAtATime)
{
    const std::string name = UniqueName("holder");
    std::string problem;
    auto first = std::make_unique<CNamedMutexInstanceLock>();
    ASSERT_EQ(first->Acquire(name, problem), ELockResult::Acquired);
    EXPECT_EQ(first->Acquire(name, problem), ELockResult::Acquired) << "a holder asking again keeps it";

    CNamedMutexInstanceLock second;
    EXPECT_EQ(second.Acquire(name, problem), ELockResult::HeldByOther);
    EXPECT_EQ(second.Acquire(name, problem), ELockResult::HeldByOther) << "refused, it holds nothing";

    first.reset();
    CNamedMutexInstanceLock third;
    EXPECT_EQ(third.Acquire(name, problem), ELockResult::Acquired);
    EXPECT_TRUE(problem.empty());
}

TEST(NamedMutexInstanceLockTest, AnotherKindOfObjectUnderTheNameCountsAsHeld)
{
    const std::string name = UniqueName("event");
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, std::wstring(name.begin(), name.end()).c_str());
    ASSERT_NE(event, nullptr);
    std::string problem;
    CNamedMutexInstanceLock lock;
    EXPECT_EQ(lock.Acquire(name, problem), ELockResult::HeldByOther);
    CloseHandle(event);
}

}  // namespace
