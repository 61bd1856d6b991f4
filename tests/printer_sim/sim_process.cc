/*
 * Starts the simulator binary as a child process and talks to it over real sockets. Spawn() starts
 * each child and WaitExit() waits for its end within a limit; CSimProcess uses them for a
 * simulator that runs beside a test, RunSimToEnd() for one that ends by itself. A CSimProcess owns
 * a temporary folder and a pid: the constructor waits for the ready file there, the log is read
 * back from it, and the destructor stops the child before deleting it. CTestClient and SnmpGet()
 * play the peers.
 */
#include "printer_sim/sim_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

// A missing file gives empty text, so the log can be asked for before it exists.
std::string ReadFile(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

bool Exists(const std::string& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

// Returns the child's pid. A negative descriptor leaves that stream shared with the test; the
// others go through dup2, whose copy lacks close-on-exec and so survives the exec.
int Spawn(const std::vector<std::string>& args, int stdoutFd, int stderrFd)
{
    std::vector<char*> argv;
    std::string program = QX70_PRINTER_SIM;
    argv.push_back(program.data());
    // execv takes pointers to changeable text, so the arguments are copied. argv points into
    // `copies` and `program`, which must not change from here on.
    std::vector<std::string> copies = args;
    for (std::string& arg : copies)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = ::fork();
    // The child leaves with _exit if execv returns, so the test program's exit handlers and
    // buffered output do not run twice; 127 tells that the program could not be started.
    if (pid == 0) {
        if (stdoutFd >= 0)
            ::dup2(stdoutFd, 1);
        if (stderrFd >= 0)
            ::dup2(stderrFd, 2);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    return pid;
}

// Polls, because waitpid has no time limit. -1 stands for a child ended by a signal or killed here
// after `limit`; the kill is followed by a blocking wait so that no zombie stays.
int WaitExit(int pid, std::chrono::milliseconds limit)
{
    auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
        int status = 0;
        pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (std::chrono::steady_clock::now() > until) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace

CSimProcess::CSimProcess(std::string address, std::uint16_t snmpPort, const std::vector<std::string>& extra)
    : m_strAddress(std::move(address)), m_nSnmpPort(snmpPort)
{
    char folder[] = "/tmp/qx70-sim-test-XXXXXX";
    if (::mkdtemp(folder) == nullptr) {
        m_strError = "cannot make a temporary folder";
        return;
    }
    // Set before the arguments, since SavedImagePath() is built from it. While it is empty the
    // destructor deletes nothing.
    m_strFolder = folder;
    std::vector<std::string> args = {
        "--address",    m_strAddress,     "--snmp-port",  std::to_string(snmpPort), "--log", m_strFolder + "/sim.log",
        "--save-image", SavedImagePath(), "--ready-file", m_strFolder + "/ready"};
    args.insert(args.end(), extra.begin(), extra.end());
    int errorFd = ::open((m_strFolder + "/stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    m_pid = Spawn(args, -1, errorFd);
    ::close(errorFd);
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < until) {
        if (Exists(m_strFolder + "/ready")) {
            m_bReady = true;
            return;
        }
        int status = 0;
        if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
            // The child is already reaped and its pid may go to another process; -1 keeps the
            // destructor from signalling it.
            m_pid = -1;
            m_strError = "simulator ended at start: " + ReadFile(m_strFolder + "/stderr");
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The child still runs here, so m_pid stays set for the destructor to stop it.
    m_strError = "simulator not ready after 10 s";
}

CSimProcess::~CSimProcess()
{
    if (m_pid > 0)
        Stop();
    if (!m_strFolder.empty() && std::getenv("QX70_KEEP_SIM_LOGS") == nullptr) {
        // rmdir removes only an empty folder, so a file left there by a run has to be in this
        // list.
        for (const char* name : {"/sim.log", "/stderr", "/image.bin", "/ready"})
            std::remove((m_strFolder + name).c_str());
        ::rmdir(m_strFolder.c_str());
    }
}

std::uint32_t CSimProcess::NetAddress() const
{
    in_addr address{};
    ::inet_pton(AF_INET, m_strAddress.c_str(), &address);
    return address.s_addr;
}

std::string CSimProcess::Log() const
{
    return ReadFile(m_strFolder + "/sim.log");
}

bool CSimProcess::WaitForLog(const std::string& text, std::chrono::milliseconds limit) const
{
    // The whole log is read on each pass, so text written before the call counts too. The first
    // look comes before the time check: even a zero limit finds text already there.
    auto until = std::chrono::steady_clock::now() + limit;
    do {
        if (Log().find(text) != std::string::npos)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < until);
    return false;
}

int CSimProcess::Stop()
{
    // A second call ends here with -1, because m_pid is cleared once the child is reaped.
    if (m_pid <= 0)
        return -1;
    ::kill(m_pid, SIGTERM);
    int status = WaitExit(m_pid, std::chrono::seconds(10));
    m_pid = -1;
    return status;
}

bool CTestClient::Connect(const std::string& address, std::uint16_t port)
{
    Close();
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(port);
    ::inet_pton(AF_INET, address.c_str(), &target.sin_addr);
    return ::connect(m_fd, reinterpret_cast<sockaddr*>(&target), sizeof target) == 0;
}

CTestClient::~CTestClient()
{
    Close();
}

void CTestClient::Close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

bool CTestClient::Send(const std::string& bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a connection
        // closed by the peer into a false return instead of a SIGPIPE that ends the test program.
        ssize_t sent = ::send(m_fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (sent <= 0)
            return false;
        done += static_cast<std::size_t>(sent);
    }
    return true;
}

std::optional<std::uint8_t> CTestClient::ReceiveByte(std::chrono::milliseconds limit, bool* closed)
{
    if (closed != nullptr)
        *closed = false;
    pollfd fd{m_fd, POLLIN, 0};
    if (::poll(&fd, 1, static_cast<int>(limit.count())) <= 0)
        return std::nullopt;
    std::uint8_t byte = 0;
    // After a successful poll, anything but one byte means the end of the stream or an error such
    // as a reset; both count as closed. A timeout has returned above with `closed` false.
    if (::recv(m_fd, &byte, 1, 0) != 1) {
        if (closed != nullptr)
            *closed = true;
        return std::nullopt;
    }
    return byte;
}

std::optional<SSnmpMessage> SnmpGet(const std::string& address, std::uint16_t port, const std::string& community,
                                    const std::string& oid, std::chrono::milliseconds limit)
{
    SSnmpMessage request;
    request.m_strCommunity = community;
    request.m_nRequestId = 4711;
    request.m_oid = ParseOidText(oid).value();
    auto bytes = EncodeSnmpGetRequest(request);
    if (!bytes)
        return std::nullopt;
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(port);
    ::inet_pton(AF_INET, address.c_str(), &target.sin_addr);
    ::sendto(fd, bytes->data(), bytes->size(), 0, reinterpret_cast<sockaddr*>(&target), sizeof target);
    std::optional<SSnmpMessage> answer;
    pollfd wait{fd, POLLIN, 0};
    if (::poll(&wait, 1, static_cast<int>(limit.count())) > 0) {
        // Larger than a UDP datagram over IPv4 can be, so an answer is not cut. One that does not
        // decode gives nullopt, like silence.
        std::vector<std::uint8_t> datagram(65536);
        ssize_t got = ::recv(fd, datagram.data(), datagram.size(), 0);
        if (got > 0)
            answer = DecodeSnmpGetResponse({datagram.data(), static_cast<std::size_t>(got)});
    }
    ::close(fd);
    return answer;
}

int RunSimToEnd(const std::vector<std::string>& args, std::string& errorOutput, std::string* output)
{
    char folder[] = "/tmp/qx70-sim-run-XXXXXX";
    if (::mkdtemp(folder) == nullptr)
        return -1;
    std::string out = std::string(folder) + "/out", err = std::string(folder) + "/err";
    int outFd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    int errFd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    int pid = Spawn(args, outFd, errFd);
    ::close(outFd);
    ::close(errFd);
    int status = WaitExit(pid, std::chrono::seconds(10));
    // Read after the child has ended, so the text is complete. Files instead of pipes also mean
    // that long output cannot block the child.
    errorOutput = ReadFile(err);
    if (output != nullptr)
        *output = ReadFile(out);
    std::remove(out.c_str());
    std::remove(err.c_str());
    ::rmdir(folder);
    return status;
}

std::string MakePlainImage(const std::string& modelCode, const std::string& versionField, std::size_t bodySize)
{
    std::string header = "PUF1" + modelCode + versionField;
    header.resize(32, ' ');
    std::string body(bodySize, '\0');
    // 131 is odd, so the pattern runs through all 256 byte values before repeating: 7, 138, 13 and
    // so on. A lost or shifted byte shows when images are compared.
    for (std::size_t i = 0; i < bodySize; ++i)
        body[i] = static_cast<char>((i * 131 + 7) & 0xFF);
    return header + body;
}
