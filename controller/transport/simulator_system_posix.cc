#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "controller/transport/shared_object_name.h"
#include "controller/transport/simulator_system.h"

namespace {

// The transport waits only for acknowledgements, which a serving simulator gives within a few
// microseconds of the request unless the request itself takes long (a history of 1001 records is
// made in some 100 us): looking at the event that long before sleeping saves the wake-up of a
// sleeping thread, which costs more than the wait.
constexpr int kAcknowledgeSpinMicroseconds = 50;

}  // namespace

CPosixSimulatorSystem::~CPosixSimulatorSystem()
{
    CloseEvents();
}

void CPosixSimulatorSystem::CloseEvents()
{
    for (auto& event : m_pEvents)
        event.reset();
    if (m_nMemoryFd >= 0)
        close(m_nMemoryFd);
    m_nMemoryFd = -1;
}

SSimulatorView CPosixSimulatorSystem::MapMemory(const std::string& printerName)
{
    // What an earlier mapping opened goes first, so a failed mapping leaves no event that could
    // still signal.
    CloseEvents();
    const int fd = shm_open(SharedMemoryName(printerName).c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW, 0);
    if (fd < 0)
        return {};
    struct stat info {};
    SSimulatorView view;
    // Only a simulator of this user may stand in for the printer.
    if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0 && info.st_uid == geteuid()) {
        const auto size = static_cast<std::size_t>(info.st_size);
        void* data = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (data != MAP_FAILED) {
            view.pData = static_cast<volatile std::uint8_t*>(data);
            view.nSize = size;
        }
    }
    if (!view.pData) {
        close(fd);
        return view;
    }
    m_nMemoryFd = fd;
    for (int i = 0; i < simmem::kEventCount; ++i)
        m_pEvents[i] = CSharedEvent::Open(simmem::kEventNames[i]);
    return view;
}

void CPosixSimulatorSystem::UnmapMemory(const SSimulatorView& view)
{
    if (view.pData)
        munmap(const_cast<std::uint8_t*>(view.pData), view.nSize);
    CloseEvents();
}

bool CPosixSimulatorSystem::ViewIntact(const SSimulatorView& view)
{
    struct stat info {};
    // An object that grew still covers the view; a view of 8192 bytes fails once the object is
    // down to 4096.
    return m_nMemoryFd >= 0 && fstat(m_nMemoryFd, &info) == 0 && info.st_size >= 0 &&
           static_cast<std::size_t>(info.st_size) >= view.nSize;
}

void CPosixSimulatorSystem::SetEvent(simmem::EEvent event)
{
    if (m_pEvents[event])
        m_pEvents[event]->Set();
}

void CPosixSimulatorSystem::ResetEvent(simmem::EEvent event)
{
    if (m_pEvents[event])
        m_pEvents[event]->Reset();
}

bool CPosixSimulatorSystem::WaitEvent(simmem::EEvent event, int timeoutMs)
{
    return m_pEvents[event] && m_pEvents[event]->Wait(timeoutMs, kAcknowledgeSpinMicroseconds);
}

std::uint32_t CPosixSimulatorSystem::ClientId()
{
    return static_cast<std::uint32_t>(getpid());
}

std::unique_ptr<ISimulatorSystem> MakeSystemSimulatorSystem()
{
    return std::make_unique<CPosixSimulatorSystem>();
}
