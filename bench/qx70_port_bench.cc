// The controller-library port's own costs and its raw print job:
// - PortLibraryCycle: what every port operation adds around its printer exchange: the embedded
//   controller library (DLL 146) written to the private folder, loaded, bound (its Open finds no
//   printer here), unloaded and deleted.
// - RawJobThroughCups: the 1.16 MB image as one raw job on a private scheduler
//   (scripts/private-cupsd.sh) whose socket:// queue prints to a loopback listener, timed until
//   the listener has every byte; beside BareSocketWrite, the same bytes written straight to such
//   a listener.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <cups/cups.h>

#include "platform/dynamic_library.h"
#include "platform/linux/private_files_linux.h"
#include "platform/resources.h"
#include "platform/spooler.h"
#include "ports/qx70_port.h"

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kImageSize = 1160000;

std::vector<std::uint8_t> Image()
{
    std::vector<std::uint8_t> image(kImageSize);
    for (std::size_t i = 0; i < image.size(); ++i)
        image[i] = static_cast<std::uint8_t>(i * 131 + (i >> 9));
    return image;
}

fs::path TempFolder(const char* name)
{
    std::string pattern = std::string("/tmp/") + name + "-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr)
        return {};
    fs::permissions(pattern, fs::perms(0711), fs::perm_options::replace);
    return pattern;
}

// Accepts connections on 127.0.0.1 and counts what each brings, one connection at a time.
class CCountingListener {
public:
    CCountingListener()
    {
        m_nSocket = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        bind(m_nSocket, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        listen(m_nSocket, 4);
        getsockname(m_nSocket, reinterpret_cast<sockaddr*>(&address), &length);
        m_nPort = ntohs(address.sin_port);
    }
    ~CCountingListener() { close(m_nSocket); }
    // Takes one connection and reads it to its end; the bytes it brought.
    std::size_t Drain()
    {
        const int connection = accept(m_nSocket, nullptr, nullptr);
        if (connection < 0)
            return 0;
        std::vector<char> buffer(1 << 16);
        std::size_t total = 0;
        for (ssize_t got; (got = read(connection, buffer.data(), buffer.size())) > 0;)
            total += static_cast<std::size_t>(got);
        close(connection);
        return total;
    }
    int Port() const { return m_nPort; }

private:
    int m_nSocket = -1;
    int m_nPort = 0;
};

void PortLibraryCycle(benchmark::State& state)
{
    const fs::path root = TempFolder("qx70-port-bench");
    CPrivateFilesLinux files(root.string());
    class CNoSpooler : public ISpooler {
        std::optional<std::string> FindQueue(const std::string&) override { return std::nullopt; }
        int SubmitRawJob(const std::string&, const std::string&, std::span<const std::uint8_t>, std::string&) override
        {
            return 0;
        }
        EJobState JobState(const std::string&, int) override { return EJobState::Unknown; }
        bool CancelJob(const std::string&, int) override { return false; }
    } spooler;
    SQX70PortContext context;
    context.m_pResources = &EmbeddedResources();
    context.m_pLibraries = &SystemDynamicLibraries();
    context.m_pFiles = &files;
    context.m_pSpooler = &spooler;
    if (!EmbeddedResources().Find("DLL", 146)) {
        state.SkipWithError("this build embeds no controller library");
        return;
    }
    // No scheduler: the library's search for printers fails at once.
    setenv("CUPS_SERVER", (root / "none.sock").c_str(), 1);
    for (auto _ : state) {
        CQX70Port port(context);
        port.Close();
    }
    state.counters["library_bytes"] = static_cast<double>(EmbeddedResources().Find("DLL", 146)->size());
    fs::remove_all(root);
}
BENCHMARK(PortLibraryCycle)->Unit(benchmark::kMillisecond);

void RawJobThroughCups(benchmark::State& state)
{
    const fs::path root = TempFolder("qx70-cups-bench");
    const std::string script = std::string(QX70_SOURCE_DIR) + "/scripts/private-cupsd.sh";
    const std::string cups = (root / "cups").string();
    if (std::system((script + " start " + cups + " >/dev/null").c_str()) != 0) {
        state.SkipWithError("the private print scheduler did not start");
        return;
    }
    const std::string server = cups + "/cups.sock";
    setenv("CUPS_SERVER", server.c_str(), 1);
    cupsSetServer(server.c_str());
    CCountingListener listener;
    const std::string uri = "socket://127.0.0.1:" + std::to_string(listener.Port()) + "/?snmp=false";
    std::system((script + " add-queue " + cups + " Vantor_QX-70 'Vantor QX-70' '" + uri + "' 2>/dev/null").c_str());
    const auto image = Image();
    for (auto _ : state) {
        std::string error;
        std::size_t received = 0;
        std::thread drain([&] { received = listener.Drain(); });
        const int job = SystemSpooler().SubmitRawJob("Vantor_QX-70", "firmware", image, error);
        drain.join();
        if (job <= 0 || received != image.size()) {
            state.SkipWithError(("job failed: " + error).c_str());
            break;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * image.size()));
    std::system((script + " stop " + cups).c_str());
    fs::remove_all(root);
}
BENCHMARK(RawJobThroughCups)->Unit(benchmark::kMillisecond)->UseRealTime();

void BareSocketWrite(benchmark::State& state)
{
    CCountingListener listener;
    const auto image = Image();
    for (auto _ : state) {
        std::size_t received = 0;
        std::thread drain([&] { received = listener.Drain(); });
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<std::uint16_t>(listener.Port()));
        connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        std::size_t sent = 0;
        while (sent < image.size()) {
            const ssize_t put = write(fd, image.data() + sent, image.size() - sent);
            if (put <= 0)
                break;
            sent += static_cast<std::size_t>(put);
        }
        close(fd);
        drain.join();
        if (received != image.size()) {
            state.SkipWithError("bare write lost bytes");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * image.size()));
}
BENCHMARK(BareSocketWrite)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
