#include "controller/transport/shared_event.h"

#include <linux/futex.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <ctime>
#include <fcntl.h>

#include "controller/transport/shared_object_name.h"

// The event's word: 0 not signalled, anything else signalled. This process never reads or writes
// it itself: the kernel does, inside the futex calls, so a word whose page another process cut
// off the object gives EFAULT rather than SIGBUS.
struct SSharedEventState {
    std::uint32_t word;
};

namespace {

constexpr std::size_t kObjectSize = sizeof(SSharedEventState);

long Futex(std::uint32_t* word, int operation, std::uint32_t value, const timespec* timeout, std::uint32_t* word2,
           std::uint32_t value3)
{
    return syscall(SYS_futex, word, operation, value, timeout, word2, value3);
}

// Stores `value` into the word and wakes up to `wake` waiters, in one kernel call.
void StoreAndWake(std::uint32_t* word, std::uint32_t value, int wake)
{
    const std::uint32_t operation = static_cast<std::uint32_t>(FUTEX_OP(FUTEX_OP_SET, value, FUTEX_OP_CMP_EQ, 0));
    // The second wake count travels in the time-out argument.
    Futex(word, FUTEX_WAKE_OP, static_cast<std::uint32_t>(wake), nullptr, word, operation);
}

SSharedEventState* MapEvent(const std::string& name, bool create)
{
    const std::string objectName = SharedObjectName(name);
    bool created = false;
    int fd = -1;
    if (create) {
        fd = shm_open(objectName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        created = fd >= 0;
    }
    if (fd < 0 && (!create || errno == EEXIST))
        fd = shm_open(objectName.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW, 0);
    if (fd < 0)
        return nullptr;
    struct stat info {};
    // An event another user made could be used to steer this process's exchanges.
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != geteuid()) {
        close(fd);
        return nullptr;
    }
    // A new object is zero-filled: not signalled. The serving side gives one that is too small
    // (still being sized, or cut short) its size; to a client such an object only makes the
    // futex calls fail.
    if (create && info.st_size < static_cast<off_t>(kObjectSize) && ftruncate(fd, kObjectSize) != 0) {
        close(fd);
        shm_unlink(objectName.c_str());
        return nullptr;
    }
    void* view = mmap(nullptr, kObjectSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    if (view == MAP_FAILED) {
        if (created)
            shm_unlink(objectName.c_str());
        return nullptr;
    }
    return static_cast<SSharedEventState*>(view);
}

}  // namespace

std::unique_ptr<CSharedEvent> CSharedEvent::OpenOrCreate(const std::string& name)
{
    SSharedEventState* state = MapEvent(name, true);
    return state ? std::unique_ptr<CSharedEvent>(new CSharedEvent(state)) : nullptr;
}

std::unique_ptr<CSharedEvent> CSharedEvent::Open(const std::string& name)
{
    SSharedEventState* state = MapEvent(name, false);
    return state ? std::unique_ptr<CSharedEvent>(new CSharedEvent(state)) : nullptr;
}

CSharedEvent::~CSharedEvent()
{
    munmap(m_pState, kObjectSize);
}

void CSharedEvent::Set()
{
    StoreAndWake(&m_pState->word, 1, INT_MAX);
}

void CSharedEvent::Reset()
{
    StoreAndWake(&m_pState->word, 0, 0);
}

namespace {

// 1 when the word is set, 0 when it is not, -1 when it can no longer be read. The kernel reads
// the word (a requeue of nobody that only compares it), so this never sleeps and never faults.
int WordSet(std::uint32_t* word)
{
    if (Futex(word, FUTEX_CMP_REQUEUE, 0, nullptr, word, 0) == 0)
        return 0;
    return errno == EAGAIN ? 1 : -1;
}

long long Nanoseconds(const timespec& time)
{
    return static_cast<long long>(time.tv_sec) * 1000000000LL + time.tv_nsec;
}

}  // namespace

bool CSharedEvent::Wait(int timeoutMs, int spinMicroseconds)
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const long long start = Nanoseconds(now);
    const long long deadline = start + static_cast<long long>(timeoutMs < 0 ? 0 : timeoutMs) * 1000000LL;
    const long long spinEnd =
        std::min(deadline, start + static_cast<long long>(std::max(spinMicroseconds, 0)) * 1000LL);
    while (Nanoseconds(now) < spinEnd) {
        const int set = WordSet(&m_pState->word);
        if (set != 0)
            return set > 0;
        // The setter may need this processor (one shared by both sides): let it run first.
        sched_yield();
        clock_gettime(CLOCK_MONOTONIC, &now);
    }
    for (;;) {
        clock_gettime(CLOCK_MONOTONIC, &now);
        const long long left = std::max(deadline - Nanoseconds(now), 0LL);
        const timespec relative{static_cast<time_t>(left / 1000000000LL), static_cast<long>(left % 1000000000LL)};
        // Sleeps only while the word is 0; EAGAIN means the word was set.
        if (Futex(&m_pState->word, FUTEX_WAIT, 0, &relative, nullptr, 0) != 0) {
            if (errno == EAGAIN)
                return true;
            if (errno != EINTR)
                return false;  // time-out, or the word is no longer in the object
        }
        // Woken (or interrupted): the next call tells whether the word is set, without sleeping
        // when it is.
    }
}

void CSharedEvent::Remove(const std::string& name)
{
    shm_unlink(SharedObjectName(name).c_str());
}
