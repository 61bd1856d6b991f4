// The controller-library port against the emulated USB printer (qx70-usb-sim --usb), with a
// private print scheduler (scripts/private-cupsd.sh) whose usb:// queue prints to it. The program
// runs itself inside the emulated world; run it from the build as it is:
//   build/bench/qx70_port_bench
// - PortGetDeviceId: one GetDeviceId of an unbound CQX70Port, as every check makes it: the
//   embedded controller library (DLL 146) written to the private folder, loaded, bound, the
//   printer opened and read (identification and status), the library unloaded and its file
//   deleted.
// - PortNext: what Next makes of it: the port made (extract, load, bind), GetDeviceId, Close.
// - PortRawJob: CQX70Port::SendData of the 1.16 MB image (the bind, then one raw job on the queue),
//   timed until the printer has every byte; the printer is switched into its update program first.
// - BareBulkWrite/0: the same bytes written with libusb straight to the printer's bulk OUT endpoint
//   in one transfer, timed the same way; the transfer alone is the counter transfer_ms.
//   BareBulkWrite/8192: in the 8 KiB transfers that the CUPS usb backend makes.
// "Until the printer has every byte" is the printer's log line of the received print data, which
// it writes once the data has paused for --image-idle (kImageIdleMs) plus up to one tick of its
// clock (20 ms): both timed sends carry that same delay.
#include <libusb-1.0/libusb.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <cups/cups.h>

#include "bench/usb_world.h"
#include "platform/dynamic_library.h"
#include "platform/linux/private_files_linux.h"
#include "platform/resources.h"
#include "platform/spooler.h"
#include "ports/qx70_port.h"

namespace fs = std::filesystem;
using bench_usb_world::CPrinterLog;

namespace {

constexpr std::size_t kImageSize = 1160000;
constexpr int kImageIdleMs = 5;
constexpr const char* kQueue = "Vantor_QX-70";
constexpr const char* kImageReceived = "image over usb print data: ";

// Not a firmware image (no PUF1 header): a printer in its update program takes it whole, logs
// it and stays waiting for the next one.
const std::vector<std::uint8_t>& Image()
{
    static const std::vector<std::uint8_t> image = [] {
        std::vector<std::uint8_t> bytes(kImageSize);
        for (std::size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<std::uint8_t>(i * 131 + (i >> 9));
        return bytes;
    }();
    return image;
}

// A benchmark that fails makes the program end with 1, which shows the printer's log.
bool g_bFailed = false;
void Fail(benchmark::State& state, const char* why)
{
    g_bFailed = true;
    state.SkipWithError(why);
}

// Waits until the printer has logged `total` bytes of print data. A pause in a job longer than the
// printer's idle time (a busy backend) ends one image and begins the next: their bytes add up.
bool WaitForBytes(CPrinterLog& log, std::size_t total)
{
    std::size_t received = 0;
    std::string line;
    while (received < total) {
        if (!log.WaitForLine(kImageReceived, line))
            return false;
        received += std::strtoull(line.c_str() + line.find(kImageReceived) + std::strlen(kImageReceived), nullptr, 10);
    }
    return received == total;
}

double MillisecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// The scheduler, the queue, the port's context and the printer's log, made once for the run.
class CWorld {
public:
    CWorld() : m_log(bench_usb_world::PrinterLogPath())
    {
        std::string pattern = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + "/world-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr)
            return;
        m_root = pattern;
        fs::permissions(m_root, fs::perms(0711), fs::perm_options::replace);
        m_strScript = std::string(QX70_SOURCE_DIR) + "/scripts/private-cupsd.sh";
        const std::string cups = (m_root / "cups").string();
        if (std::system((m_strScript + " start " + cups + " >/dev/null").c_str()) != 0)
            return;
        const std::string server = cups + "/cups.sock";
        setenv("CUPS_SERVER", server.c_str(), 1);
        cupsSetServer(server.c_str());
        const std::string uri = "usb://Vantor/QX-70?serial=" + bench_usb_world::PrinterSerial();
        if (std::system(
                (m_strScript + " add-queue " + cups + " " + kQueue + " 'Vantor QX-70' '" + uri + "' 2>/dev/null")
                    .c_str()) != 0)
            return;
        m_pFiles = std::make_unique<CPrivateFilesLinux>((m_root / "runtime").string());
        fs::create_directories(m_root / "runtime");
        fs::permissions(m_root / "runtime", fs::perms(0700), fs::perm_options::replace);
        m_context.m_pResources = &EmbeddedResources();
        m_context.m_pLibraries = &SystemDynamicLibraries();
        m_context.m_pFiles = m_pFiles.get();
        m_context.m_pSpooler = &SystemSpooler();
        m_bReady = EmbeddedResources().Find("DLL", 146).has_value() && !bench_usb_world::PrinterSerial().empty();
    }
    ~CWorld()
    {
        if (!m_strScript.empty())
            std::system((m_strScript + " stop " + (m_root / "cups").string()).c_str());
        std::error_code error;
        if (!m_root.empty())
            fs::remove_all(m_root, error);
    }

    bool Ready() const { return m_bReady; }
    const SQX70PortContext& Context() const { return m_context; }
    CPrinterLog& Log() { return m_log; }

    // Switches the printer into its update program once, through the port, as the installer does.
    bool InUpdateProgram()
    {
        if (!m_bUpdateProgram) {
            CQX70Port port(m_context);
            m_bUpdateProgram = port.SendBootCommand();
            port.Close();
        }
        return m_bUpdateProgram;
    }

    // Waits until the queue has no unfinished job: a printed job's backend may still be waiting on
    // the printer's back channel, and the next job would wait for it.
    bool QueueIdle()
    {
        for (int i = 0; i < 2000; ++i) {
            cups_job_t* jobs = nullptr;
            const int count = cupsGetJobs2(CUPS_HTTP_DEFAULT, &jobs, kQueue, 0, CUPS_WHICHJOBS_ACTIVE);
            cupsFreeJobs(count, jobs);
            if (count == 0)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

private:
    fs::path m_root;
    std::string m_strScript;
    std::unique_ptr<CPrivateFilesLinux> m_pFiles;
    SQX70PortContext m_context;
    CPrinterLog m_log;
    bool m_bReady = false;
    bool m_bUpdateProgram = false;
};

CWorld& World()
{
    static CWorld world;
    return world;
}

void PortGetDeviceId(benchmark::State& state)
{
    CWorld& world = World();
    if (!world.Ready()) {
        Fail(state, "no emulated printer, scheduler or embedded library");
        return;
    }
    CQX70Port port(world.Context());
    port.Close();  // unbound: every GetDeviceId extracts, loads and binds
    for (auto _ : state) {
        std::string deviceId;
        if (!port.GetDeviceId(deviceId)) {
            Fail(state, "GetDeviceId failed");
            break;
        }
    }
}
BENCHMARK(PortGetDeviceId)->Unit(benchmark::kMillisecond)->UseRealTime();

void PortNext(benchmark::State& state)
{
    CWorld& world = World();
    if (!world.Ready()) {
        Fail(state, "no emulated printer, scheduler or embedded library");
        return;
    }
    for (auto _ : state) {
        CQX70Port port(world.Context());
        std::string deviceId;
        const bool found = port.GetDeviceId(deviceId);
        port.Close();
        if (!found) {
            Fail(state, "GetDeviceId failed");
            break;
        }
    }
}
BENCHMARK(PortNext)->Unit(benchmark::kMillisecond)->UseRealTime();

void PortRawJob(benchmark::State& state)
{
    CWorld& world = World();
    if (!world.Ready() || !world.InUpdateProgram()) {
        Fail(state, "no emulated printer in its update program");
        return;
    }
    CQX70Port port(world.Context());
    port.Close();
    double queued = 0;
    double firstByte = 0;
    for (auto _ : state) {
        if (!world.QueueIdle()) {
            Fail(state, "the previous job does not end");
            break;
        }
        const auto start = std::chrono::steady_clock::now();
        if (!port.SendData(Image().data(), static_cast<std::uint32_t>(kImageSize), 0)) {
            Fail(state, "SendData failed");
            break;
        }
        queued += MillisecondsSince(start);
        if (!world.Log().WaitFor("image data begins")) {
            Fail(state, "the printer got no data");
            break;
        }
        firstByte += MillisecondsSince(start);
        if (!WaitForBytes(world.Log(), kImageSize)) {
            Fail(state, "the printer did not get the whole image");
            break;
        }
        state.SetIterationTime(MillisecondsSince(start) / 1000.0);
    }
    // Where the time goes: SendData back (the bind and the job queued), the printer's first byte.
    const double iterations = state.iterations() ? static_cast<double>(state.iterations()) : 1.0;
    state.counters["queued_ms"] = queued / iterations;
    state.counters["first_byte_ms"] = firstByte / iterations;
    state.counters["printer_idle_ms"] = kImageIdleMs;
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kImageSize));
}
BENCHMARK(PortRawJob)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(8);

// The printer's bulk OUT endpoint, opened with libusb and claimed for the benchmark.
class CBulkEndpoint {
public:
    CBulkEndpoint()
    {
        if (libusb_init(&m_pContext) != 0)
            return;
        m_pHandle = libusb_open_device_with_vid_pid(m_pContext, 0x1F3C, 0x4A13);
        if (m_pHandle == nullptr)
            return;
        libusb_set_auto_detach_kernel_driver(m_pHandle, 1);
        if (libusb_claim_interface(m_pHandle, 0) != 0)
            return;
        m_bClaimed = true;
        libusb_config_descriptor* config = nullptr;
        if (libusb_get_active_config_descriptor(libusb_get_device(m_pHandle), &config) != 0)
            return;
        const libusb_interface_descriptor& interface = config->interface[0].altsetting[0];
        for (int i = 0; i < interface.bNumEndpoints; ++i) {
            const libusb_endpoint_descriptor& endpoint = interface.endpoint[i];
            if ((endpoint.bmAttributes & 0x03) == LIBUSB_TRANSFER_TYPE_BULK &&
                (endpoint.bEndpointAddress & 0x80) == LIBUSB_ENDPOINT_OUT)
                m_nEndpoint = endpoint.bEndpointAddress;
        }
        libusb_free_config_descriptor(config);
    }
    ~CBulkEndpoint()
    {
        if (m_bClaimed)
            libusb_release_interface(m_pHandle, 0);
        if (m_pHandle != nullptr)
            libusb_close(m_pHandle);
        if (m_pContext != nullptr)
            libusb_exit(m_pContext);
    }
    bool Ready() const { return m_nEndpoint != 0; }
    // Writes all bytes in transfers of `piece` bytes (0: one transfer).
    bool Write(const std::vector<std::uint8_t>& bytes, std::size_t piece)
    {
        if (piece == 0)
            piece = bytes.size();
        for (std::size_t offset = 0; offset < bytes.size(); offset += piece) {
            const int length = static_cast<int>(std::min(piece, bytes.size() - offset));
            int written = 0;
            const int result = libusb_bulk_transfer(m_pHandle, m_nEndpoint, const_cast<std::uint8_t*>(&bytes[offset]),
                                                    length, &written, 10000);
            if (result != 0 || written != length)
                return false;
        }
        return true;
    }

private:
    libusb_context* m_pContext = nullptr;
    libusb_device_handle* m_pHandle = nullptr;
    bool m_bClaimed = false;
    unsigned char m_nEndpoint = 0;
};

void BareBulkWrite(benchmark::State& state)
{
    CWorld& world = World();
    if (!world.Ready() || !world.InUpdateProgram() || !world.QueueIdle()) {
        Fail(state, "no emulated printer in its update program");
        return;
    }
    CBulkEndpoint endpoint;
    if (!endpoint.Ready()) {
        Fail(state, "cannot claim the printer's bulk OUT endpoint");
        return;
    }
    double transfer = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        if (!endpoint.Write(Image(), static_cast<std::size_t>(state.range(0)))) {
            Fail(state, "bulk transfer failed");
            break;
        }
        transfer += MillisecondsSince(start);
        if (!WaitForBytes(world.Log(), kImageSize)) {
            Fail(state, "the printer did not get the whole image");
            break;
        }
        state.SetIterationTime(MillisecondsSince(start) / 1000.0);
    }
    state.counters["transfer_ms"] = state.iterations() ? transfer / static_cast<double>(state.iterations()) : 0;
    state.counters["printer_idle_ms"] = kImageIdleMs;
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kImageSize));
}
// Argument: the bytes of each transfer; 0 is one transfer of the whole image, 8192 the pieces the
// CUPS usb backend writes.
BENCHMARK(BareBulkWrite)->Arg(0)->Arg(8192)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(8);

}  // namespace

int main(int argc, char** argv)
{
    if (!bench_usb_world::InUsbWorld())
        return bench_usb_world::RunInsideUsbWorld(
            {"--install-time", "100", "--restart-time", "100", "--image-idle", std::to_string(kImageIdleMs)},
            std::vector<std::string>(argv + 1, argv + argc));
    bench_usb_world::TakeOverStandardError();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return g_bFailed ? 1 : 0;
}
