// Sending a 1.16 MB image to a loopback receiver: through CLprNetworkPort::SendData (a data file
// per 102400-byte chunk, each acknowledged), through CTulkNetworkPort::SendData (a raw stream to
// port 9100), and as a plain socket stream of the same bytes for comparison. The receivers listen
// in a loopback block of this process's own (as the tests' listeners do), so that two runs side by
// side never meet on port 9100.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "base/clock.h"
#include "fakes/test_addresses.h"
#include "platform/linux/socket_linux.h"
#include "platform/linux/udp_linux.h"
#include "ports/lpr_network_port.h"
#include "ports/port_settings.h"
#include "ports/raw_network_port.h"

namespace {

constexpr std::size_t kImageSize = 1160000;  // 1.16 MB, as in the other benchmarks
constexpr std::uint16_t kLprPort = 5515;

std::uint32_t Address(std::uint8_t host)
{
    return TestAddress(host);
}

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

bool ReadExactly(int fd, std::uint8_t* out, std::size_t count)
{
    while (count > 0) {
        ssize_t n = recv(fd, out, count, 0);
        if (n <= 0)
            return false;
        out += n;
        count -= static_cast<std::size_t>(n);
    }
    return true;
}

void Ack(int fd)
{
    std::uint8_t zero = 0;
    (void)send(fd, &zero, 1, MSG_NOSIGNAL);
}

// The receiving side of an LPR job: acknowledges the job command, each subcommand and the end
// of each data file, and takes the files' bytes.
void ServeLpr(int fd)
{
    std::vector<std::uint8_t> buffer(1 << 20);
    std::string line;
    auto readLine = [&] {
        line.clear();
        std::uint8_t byte = 0;
        while (recv(fd, &byte, 1, 0) == 1) {
            if (byte == '\n')
                return true;
            line.push_back(static_cast<char>(byte));
        }
        return false;
    };
    if (!readLine())
        return;
    Ack(fd);
    while (readLine()) {
        Ack(fd);
        std::size_t count = std::strtoul(line.c_str() + 1, nullptr, 10) + 1;
        while (count > 0) {
            std::size_t piece = std::min(count, buffer.size());
            if (!ReadExactly(fd, buffer.data(), piece))
                return;
            count -= piece;
        }
        Ack(fd);
    }
}

void Drain(int fd)
{
    std::vector<std::uint8_t> buffer(1 << 20);
    while (recv(fd, buffer.data(), buffer.size(), 0) > 0) {
    }
}

// A loopback listener that serves each connection with `serve` until the process ends. Each
// iteration waits until its connection was received to the end, so that a sender that only
// fills socket buffers does not count as faster, and connections do not pile up unserved.
class CReceiver {
public:
    CReceiver(std::uint32_t address, std::uint16_t port, void (*serve)(int))
    {
        m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in sin{};
        sin.sin_family = AF_INET;
        sin.sin_port = htons(port);
        sin.sin_addr.s_addr = address;
        if (bind(m_fd, reinterpret_cast<sockaddr*>(&sin), sizeof sin) != 0 || listen(m_fd, 8) != 0) {
            std::perror("receiver");
            std::exit(1);
        }
        std::thread([this, serve] {
            while (true) {
                int client = accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
                if (client < 0)
                    return;
                serve(client);
                close(client);
                m_nServed.fetch_add(1);
                m_nServed.notify_all();
            }
        }).detach();
    }
    std::uint64_t Served() const { return m_nServed.load(); }
    void WaitUntilServed(std::uint64_t count) const
    {
        for (std::uint64_t now = m_nServed.load(); now < count; now = m_nServed.load())
            m_nServed.wait(now);
    }

private:
    int m_fd;
    std::atomic<std::uint64_t> m_nServed{0};
};

class CBenchSockets : public ISocketLayer {
public:
    std::unique_ptr<ITcpSocket> CreateTcpSocket(std::chrono::milliseconds limit) override
    {
        return PosixSocketLayer().CreateTcpSocket(limit);
    }
    std::optional<std::uint16_t> LookupServicePort(const std::string&, const std::string&) override { return kLprPort; }
};

SNetworkContext& Context()
{
    static CBenchSockets sockets;
    static CMemorySettings user;
    static CBuildConfigSettings defaults;
    static CLayeredSettings settings(user, defaults);
    static SNetworkContext context{&sockets, &PosixDatagramTransport(), &SystemClock(), &settings};
    return context;
}

void BM_LprSendData(benchmark::State& state)
{
    static CReceiver receiver(Address(1), kLprPort, ServeLpr);
    CLprNetworkPort port(Address(1), false, Context());
    for (auto _ : state) {
        std::uint64_t served = receiver.Served();
        if (!port.SendData(Image().data(), static_cast<std::uint32_t>(kImageSize), 0))
            state.SkipWithError("LPR send failed");
        receiver.WaitUntilServed(served + 1);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kImageSize));
}
BENCHMARK(BM_LprSendData)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TulkSendData(benchmark::State& state)
{
    static CReceiver receiver(Address(2), kRawDataPort, Drain);
    CTulkNetworkPort port(Address(2), Context());
    for (auto _ : state) {
        std::uint64_t served = receiver.Served();
        if (!port.SendData(Image().data(), static_cast<std::uint32_t>(kImageSize), 0))
            state.SkipWithError("raw send failed");
        receiver.WaitUntilServed(served + 1);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kImageSize));
}
BENCHMARK(BM_TulkSendData)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same bytes through one plain blocking socket: connect, send all, close.
void BM_PlainSocketStream(benchmark::State& state)
{
    static CReceiver receiver(Address(3), kRawDataPort, Drain);
    for (auto _ : state) {
        std::uint64_t served = receiver.Served();
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in sin{};
        sin.sin_family = AF_INET;
        sin.sin_port = htons(kRawDataPort);
        sin.sin_addr.s_addr = Address(3);
        if (connect(fd, reinterpret_cast<sockaddr*>(&sin), sizeof sin) != 0)
            state.SkipWithError("connect failed");
        const std::uint8_t* data = Image().data();
        std::size_t left = kImageSize;
        while (left > 0) {
            ssize_t n = send(fd, data, left, MSG_NOSIGNAL);
            if (n <= 0) {
                state.SkipWithError("send failed");
                break;
            }
            data += n;
            left -= static_cast<std::size_t>(n);
        }
        close(fd);
        receiver.WaitUntilServed(served + 1);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kImageSize));
}
BENCHMARK(BM_PlainSocketStream)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
