#include "controller/transport/shared_event.h"

#include <atomic>
#include <cstdint>
#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "controller/transport/shared_object_name.h"

namespace {
constexpr std::uint32_t kReadyMagic = 0x51583745;  // written last by the creator
}

struct SSharedEventState {
    std::atomic<std::uint32_t> ready;
    pthread_mutex_t mutex;
    pthread_cond_t condition;
    int signalled;
};

namespace {

// Locks the robust mutex, taking it over from an owner that died.
bool LockState(SSharedEventState* state)
{
    const int rc = pthread_mutex_lock(&state->mutex);
    if (rc == EOWNERDEAD)
        return pthread_mutex_consistent(&state->mutex) == 0;
    return rc == 0;
}

bool InitialiseState(SSharedEventState* state)
{
    pthread_mutexattr_t mutexAttributes;
    pthread_mutexattr_init(&mutexAttributes);
    pthread_mutexattr_setpshared(&mutexAttributes, PTHREAD_PROCESS_SHARED);
    pthread_mutexattr_setrobust(&mutexAttributes, PTHREAD_MUTEX_ROBUST);
    const bool mutexOk = pthread_mutex_init(&state->mutex, &mutexAttributes) == 0;
    pthread_mutexattr_destroy(&mutexAttributes);
    pthread_condattr_t conditionAttributes;
    pthread_condattr_init(&conditionAttributes);
    pthread_condattr_setpshared(&conditionAttributes, PTHREAD_PROCESS_SHARED);
    pthread_condattr_setclock(&conditionAttributes, CLOCK_MONOTONIC);
    const bool conditionOk = pthread_cond_init(&state->condition, &conditionAttributes) == 0;
    pthread_condattr_destroy(&conditionAttributes);
    state->signalled = 0;
    if (!mutexOk || !conditionOk)
        return false;
    state->ready.store(kReadyMagic, std::memory_order_release);
    return true;
}

}  // namespace

std::unique_ptr<CSharedEvent> CSharedEvent::OpenOrCreate(const std::string& name)
{
    const std::string objectName = SharedObjectName(name);
    bool created = true;
    int fd = shm_open(objectName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 && errno == EEXIST) {
        created = false;
        fd = shm_open(objectName.c_str(), O_RDWR | O_CLOEXEC, 0);
    }
    if (fd < 0)
        return nullptr;
    struct stat info {};
    // An event another user made could be used to steer or stall this process's exchanges.
    if (!created && (fstat(fd, &info) != 0 || (info.st_uid != geteuid() && info.st_uid != 0))) {
        close(fd);
        return nullptr;
    }
    if (created ? ftruncate(fd, sizeof(SSharedEventState)) != 0
                : (fstat(fd, &info) != 0 || static_cast<std::size_t>(info.st_size) < sizeof(SSharedEventState))) {
        // A peer may still be sizing it: give it a moment once.
        bool sized = false;
        if (!created) {
            for (int attempt = 0; attempt < 50 && !sized; ++attempt) {
                usleep(1000);
                sized = fstat(fd, &info) == 0 && static_cast<std::size_t>(info.st_size) >= sizeof(SSharedEventState);
            }
        }
        if (!sized) {
            close(fd);
            // A half-made object of ours would make every later open fail: take the name back.
            if (created)
                shm_unlink(objectName.c_str());
            return nullptr;
        }
    }
    void* view = mmap(nullptr, sizeof(SSharedEventState), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    if (view == MAP_FAILED) {
        if (created)
            shm_unlink(objectName.c_str());
        return nullptr;
    }
    auto* state = static_cast<SSharedEventState*>(view);
    if (created) {
        if (!InitialiseState(state)) {
            munmap(view, sizeof(SSharedEventState));
            shm_unlink(objectName.c_str());
            return nullptr;
        }
    } else {
        for (int attempt = 0; attempt < 100 && state->ready.load(std::memory_order_acquire) != kReadyMagic; ++attempt)
            usleep(1000);
        if (state->ready.load(std::memory_order_acquire) != kReadyMagic) {
            munmap(view, sizeof(SSharedEventState));
            return nullptr;
        }
    }
    return std::unique_ptr<CSharedEvent>(new CSharedEvent(state));
}

CSharedEvent::~CSharedEvent()
{
    munmap(m_pState, sizeof(SSharedEventState));
}

void CSharedEvent::Set()
{
    if (!LockState(m_pState))
        return;
    m_pState->signalled = 1;
    pthread_cond_broadcast(&m_pState->condition);
    pthread_mutex_unlock(&m_pState->mutex);
}

void CSharedEvent::Reset()
{
    if (!LockState(m_pState))
        return;
    m_pState->signalled = 0;
    pthread_mutex_unlock(&m_pState->mutex);
}

bool CSharedEvent::Wait(int timeoutMs)
{
    timespec deadline {};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    const long long total = static_cast<long long>(deadline.tv_nsec) + static_cast<long long>(timeoutMs < 0 ? 0 : timeoutMs) * 1000000LL;
    deadline.tv_sec += static_cast<time_t>(total / 1000000000LL);
    deadline.tv_nsec = static_cast<long>(total % 1000000000LL);
    if (!LockState(m_pState))
        return false;
    int rc = 0;
    while (!m_pState->signalled && rc == 0) {
        rc = pthread_cond_timedwait(&m_pState->condition, &m_pState->mutex, &deadline);
        if (rc == EOWNERDEAD) {
            pthread_mutex_consistent(&m_pState->mutex);
            rc = 0;
        }
    }
    const bool signalled = m_pState->signalled != 0;
    pthread_mutex_unlock(&m_pState->mutex);
    return signalled;
}

void CSharedEvent::Remove(const std::string& name)
{
    shm_unlink(SharedObjectName(name).c_str());
}
