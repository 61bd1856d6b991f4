// Sending a 1.16 MB image to a USB printer-class node: through CGT510USBPort::SendData (a search
// of the driver's devices, an open, 4096-byte writes, a close) against plain 4096-byte writes of
// the same bytes to the same node; and the port's search and open on their own (SendData of
// nothing).
//
// By default the node is a FIFO in a temporary sysfs and /dev tree (the port reaches it through
// its movable roots), drained by a thread; every send is timed until the drain has all bytes.
// With --system-device the port uses /sys and /dev as they are: the emulated printer's usblp node
// /dev/usb/lp0, which exists only inside the emulated USB world. Started from the build as it is
// (build/bench/usb_send_bench --system-device), the program runs itself inside
// qx70-usb-sim --usb with a printer waiting in its update program; started inside such a world
// already (qx70-usb-sim --usb -- build/bench/usb_send_bench --system-device), it runs there.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "base/clock.h"
#include "bench/usb_world.h"
#include "platform/linux/usb_printer_devices_linux.h"
#include "platform/settings.h"
#include "ports/port_settings.h"
#include "ports/usb_port.h"

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kImageSize = 1160000;  // 1.16 MB, as in the other benchmarks
constexpr std::size_t kPlainWriteSize = 4096;

bool g_bSystemDevice = false;

const std::vector<std::uint8_t>& Image()
{
    static const std::vector<std::uint8_t> image = [] {
        std::vector<std::uint8_t> bytes(kImageSize);
        for (std::size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<std::uint8_t>(i * 131 + (i >> 8));
        return bytes;
    }();
    return image;
}

void WriteText(const fs::path& file, const std::string& text)
{
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text;
}

// A sysfs tree with one QX-70 (lp0) behind another vendor's printer, and lp0's node as a FIFO
// that a thread drains.
class CFifoPrinter {
public:
    CFifoPrinter()
    {
        std::string pattern = (fs::temp_directory_path() / "qx70-usb-bench-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr)
            return;
        m_root = pattern;
        AddDevice("lp0", "1-1", "04b8", "0005");
        AddDevice("lp1", "1-2", "1f3c", "4a13");
        fs::create_directories(m_root / "dev/usb");
        mkfifo((m_root / "dev/usb/lp1").c_str(), 0600);
        m_nFifo = open((m_root / "dev/usb/lp1").c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        m_drain = std::thread([this] { Drain(); });
    }
    ~CFifoPrinter()
    {
        m_bStop = true;
        if (m_drain.joinable())
            m_drain.join();
        if (m_nFifo >= 0)
            close(m_nFifo);
        std::error_code error;
        if (!m_root.empty())
            fs::remove_all(m_root, error);
    }

    bool Ready() const { return m_nFifo >= 0; }
    std::string Sys() const { return (m_root / "sys").string(); }
    std::string Dev() const { return (m_root / "dev").string(); }
    std::uint64_t Received() const { return m_nReceived.load(); }
    void WaitFor(std::uint64_t total) const
    {
        while (m_nReceived.load() < total)
            std::this_thread::yield();
    }

private:
    void AddDevice(const std::string& node, const std::string& port, const std::string& vendor,
                   const std::string& product)
    {
        const fs::path device = fs::path("devices/usb1") / port;
        WriteText(m_root / "sys" / device / "idVendor", vendor + "\n");
        WriteText(m_root / "sys" / device / "idProduct", product + "\n");
        WriteText(m_root / "sys" / device / "serial", "BENCH" + port + "\n");
        const fs::path entry = device / (port + ":1.0") / "usbmisc" / node;
        WriteText(m_root / "sys" / entry / "dev", "180:0\n");
        fs::create_directories(m_root / "sys/class/usbmisc");
        fs::create_symlink(fs::path("../..") / entry, m_root / "sys/class/usbmisc" / node);
    }
    void Drain()
    {
        std::vector<std::uint8_t> buffer(65536);
        while (!m_bStop) {
            pollfd entry{m_nFifo, POLLIN, 0};
            if (poll(&entry, 1, 20) <= 0)
                continue;
            ssize_t count;
            while ((count = read(m_nFifo, buffer.data(), buffer.size())) > 0)
                m_nReceived += static_cast<std::uint64_t>(count);
        }
    }

    fs::path m_root;
    int m_nFifo = -1;
    std::atomic<bool> m_bStop{false};
    std::atomic<std::uint64_t> m_nReceived{0};
    std::thread m_drain;
};

// The node and the port the benchmarks use.
struct SBench {
    std::unique_ptr<CFifoPrinter> m_pFifo;
    std::unique_ptr<CLinuxUsbPrinterDevices> m_pDevices;
    CBuildConfigSettings m_settings;
    std::unique_ptr<CGT510USBPort> m_pPort;
    std::string m_strNode;  // the node of the port's printer, for the plain writes

    SBench()
    {
        if (g_bSystemDevice) {
            m_pDevices = std::make_unique<CLinuxUsbPrinterDevices>();
        } else {
            m_pFifo = std::make_unique<CFifoPrinter>();
            m_pDevices = std::make_unique<CLinuxUsbPrinterDevices>(m_pFifo->Sys(), m_pFifo->Dev());
        }
        m_pPort = std::make_unique<CGT510USBPort>(SUsbContext{m_pDevices.get(), &SystemClock(), &m_settings, {}});
        for (const auto& device : m_pDevices->Enumerate())
            if (m_pPort->IsSupportedDevice(UsbDeviceInstanceId(device))) {
                m_strNode = m_pDevices->NodePath(device);
                break;
            }
    }
    bool Ready() const { return !m_strNode.empty() && (!m_pFifo || m_pFifo->Ready()); }
    // Waits until a receiver has all bytes sent so far (the FIFO's drain; nothing to wait for on a device).
    void WaitFor(std::uint64_t total) const
    {
        if (m_pFifo)
            m_pFifo->WaitFor(total);
    }
    std::uint64_t Received() const { return m_pFifo ? m_pFifo->Received() : 0; }
};

SBench& Bench()
{
    static SBench bench;
    return bench;
}

void BM_UsbPortSendData(benchmark::State& state)
{
    SBench& bench = Bench();
    if (!bench.Ready()) {
        state.SkipWithError("no printer node");
        return;
    }
    for (auto _ : state) {
        const std::uint64_t before = bench.Received();
        if (!bench.m_pPort->SendData(Image().data(), static_cast<std::uint32_t>(kImageSize), 0)) {
            state.SkipWithError("port send failed");
            break;
        }
        bench.WaitFor(before + kImageSize);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kImageSize));
}
BENCHMARK(BM_UsbPortSendData)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same bytes to the same node: open, plain 4096-byte writes, close.
void BM_PlainWrites4096(benchmark::State& state)
{
    SBench& bench = Bench();
    if (!bench.Ready()) {
        state.SkipWithError("no printer node");
        return;
    }
    for (auto _ : state) {
        const std::uint64_t before = bench.Received();
        int fd = open(bench.m_strNode.c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0) {
            state.SkipWithError("open failed");
            break;
        }
        const std::uint8_t* data = Image().data();
        std::size_t left = kImageSize;
        while (left > 0) {
            ssize_t count = write(fd, data, std::min(left, kPlainWriteSize));
            if (count <= 0) {
                state.SkipWithError("write failed");
                break;
            }
            data += count;
            left -= static_cast<std::size_t>(count);
        }
        close(fd);
        bench.WaitFor(before + kImageSize);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kImageSize));
}
BENCHMARK(BM_PlainWrites4096)->Unit(benchmark::kMillisecond)->UseRealTime();

// What every port operation does before its work: enumerate, match, open; then close.
void BM_UsbPortSearchAndOpen(benchmark::State& state)
{
    SBench& bench = Bench();
    if (!bench.Ready()) {
        state.SkipWithError("no printer node");
        return;
    }
    for (auto _ : state)
        if (!bench.m_pPort->SendData(nullptr, 0, 0)) {
            state.SkipWithError("search and open failed");
            break;
        }
}
BENCHMARK(BM_UsbPortSearchAndOpen)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv)
{
    std::vector<char*> arguments;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--system-device") == 0)
            g_bSystemDevice = true;
        else
            arguments.push_back(argv[i]);
    }
    if (g_bSystemDevice && !bench_usb_world::InUsbWorld()) {
        std::vector<std::string> again(argv + 1, argv + argc);
        return bench_usb_world::RunInsideUsbWorld({"--quiet", "--start-in-update"}, again);
    }
    bench_usb_world::TakeOverStandardError();
    int count = static_cast<int>(arguments.size());
    benchmark::Initialize(&count, arguments.data());
    if (benchmark::ReportUnrecognizedArguments(count, arguments.data()))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
