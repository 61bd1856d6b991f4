// The simulator transport's client side against a simulator whose memory is arbitrary bytes and
// who, at every request it acknowledges (or not), may overwrite parts of that memory. The memory
// is a heap block of exactly the mapped size, so any access past it stops the run.
#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <cstdint>
#include <vector>

#include "base/clock.h"
#include "controller/transport/simulator_transport.h"

namespace {

class CInput {
public:
    CInput(const std::uint8_t* data, std::size_t size) : m_pData(data), m_nSize(size) {}
    bool Empty() const { return m_nPos >= m_nSize; }
    std::uint8_t u8() { return Empty() ? 0 : m_pData[m_nPos++]; }
    std::uint16_t u16() { return static_cast<std::uint16_t>(u8() | (u8() << 8)); }

private:
    const std::uint8_t* m_pData;
    std::size_t m_nSize;
    std::size_t m_nPos = 0;
};

// Each request and each pause takes a step from the input: whether the simulator answers, and
// bytes it writes into its memory meanwhile.
class CFuzzSystem : public ISimulatorSystem, public IClock {
public:
    CFuzzSystem(CInput& input, std::vector<std::uint8_t>& memory) : m_input(input), m_memory(memory) {}
    SSimulatorView MapMemory(const std::string&) override
    {
        if (m_memory.empty())
            return {};
        return {m_memory.data(), m_memory.size()};
    }
    void UnmapMemory(const SSimulatorView&) override {}
    void SetEvent(simmem::EEvent) override { Step(); }
    void ResetEvent(simmem::EEvent) override {}
    bool WaitEvent(simmem::EEvent, int) override { return m_bAnswer; }
    std::uint32_t ClientId() override { return 4242; }
    void Sleep(std::chrono::milliseconds duration) override
    {
        m_now += duration;
        Step();
    }
    std::chrono::steady_clock::time_point Now() override { return m_now; }

private:
    void Step()
    {
        const std::uint8_t step = m_input.u8();
        m_bAnswer = m_input.Empty() || (step & 0x0F) != 0;
        if (!(step & 0x30) || m_memory.empty())
            return;
        const std::size_t offset = m_input.u16() % m_memory.size();
        const std::size_t length = std::min<std::size_t>(m_input.u8() % 32, m_memory.size() - offset);
        for (std::size_t i = 0; i < length; ++i)
            m_memory[offset + i] = m_input.u8();
    }

    CInput& m_input;
    std::vector<std::uint8_t>& m_memory;
    bool m_bAnswer = true;
    std::chrono::steady_clock::time_point m_now{};
};

// No call may report more bytes than it was asked for.
void Expect(bool condition)
{
    if (!condition)
        __builtin_trap();
}

}  // namespace

// The printer's lock file goes to a folder of the run's own, not the system's lock folder.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    static std::string folder = "/tmp/qx70-sim-fuzz-XXXXXX";
    if (mkdtemp(folder.data())) {
        setenv(CPrinterLock::kFolderVariable, folder.c_str(), 1);
        // A run ends with exit(): the folder and its lock file go with it.
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(folder, ignored);
        });
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    CInput input(data, size);
    std::vector<std::uint8_t> memory(0x100 + input.u16() % 0x2000);
    for (std::uint8_t& byte : memory)
        byte = input.u8();
    CFuzzSystem system(input, memory);
    CSimulatorTransport transport(system, system);
    transport.SetName("Vantor QX-70");
    transport.Open();
    std::vector<std::uint8_t> buffer(8192, 0x5A);
    for (int operation = 0; operation < 16 && !input.Empty(); ++operation) {
        const std::uint8_t choice = input.u8();
        const std::size_t length = input.u16() % (buffer.size() + 1);
        switch (choice % 9) {
        case 0:
            transport.ControlOut(input.u16(), buffer.data(), std::min<std::size_t>(length, 4089));
            break;
        case 1:
            Expect(transport.ControlIn(input.u16(), buffer.data(), length) <= static_cast<int>(length));
            break;
        case 2:
            Expect(transport.ReadDeviceId(buffer.data(), length) <= static_cast<int>(length));
            break;
        case 3:
            transport.BulkOut(buffer.data(), length);
            break;
        case 4:
            Expect(transport.BulkIn(buffer.data(), length) <= static_cast<int>(length));
            break;
        case 5:
            transport.PrintFile(std::string(length % 300, 'f'), "");
            break;
        case 6:
            transport.EnsureOpen();
            break;
        case 7:
            transport.TestConnection();
            break;
        default:
            transport.Close();
            transport.SetName("Vantor QX-70");
            transport.Open();
            break;
        }
    }
    return 0;
}
