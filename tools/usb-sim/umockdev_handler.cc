#include "umockdev_handler.h"

#include <dirent.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <string>

namespace {

// The connection behind each client, found when it connects: umockdev 0.17 never tells when a
// client went away, so its liveness is read from the socket itself.
struct SClientSocket {
    // Stays -1 when no socket was found for the client; the descriptor is borrowed and not closed
    // here.
    int fd = -1;
    // Tells the client's socket from a later one that was given the same descriptor number.
    ino_t inode = 0;
    pid_t pid = 0;
};

// The signal masks ("SigPnd:", "ShdPnd:", "SigCgt:") of a /proc status file; 0 for a missing one.
std::map<std::string, std::uint64_t> SignalMasks(const std::string& path)
{
    std::map<std::string, std::uint64_t> masks;
    std::ifstream status(path);
    std::string line;
    while (std::getline(status, line)) {
        const auto colon = line.find(':');
        if (colon == std::string::npos || (line.compare(0, 3, "Sig") != 0 && line.compare(0, 3, "Shd") != 0))
            continue;
        // The masks are hexadecimal, with signal n at bit n-1. "SigCgt: 0000000000004002" gives
        // the key "SigCgt" and 0x4002, which is signals 2 and 15.
        masks[line.substr(0, colon)] = std::strtoull(line.c_str() + colon + 1, nullptr, 16);
    }
    return masks;
}

// Guards both g_sockets and g_knownInodes; FindNewClientSocket runs with it held by OnConnected.
std::mutex g_socketsMutex;
std::map<UMockdevIoctlClient*, SClientSocket> g_sockets;
std::set<ino_t> g_knownInodes;

// The accepted socket of a client that just connected: a Unix socket of this process, bound
// below the testbed's ioctl folder, to another process, not seen before.
SClientSocket FindNewClientSocket()
{
    SClientSocket found;
    const char* root = std::getenv("UMOCKDEV_DIR");
    if (root == nullptr)
        return found;
    const std::string prefix = std::string(root) + "/ioctl/";
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr)
        return found;
    while (dirent* entry = readdir(dir)) {
        char* end = nullptr;
        const long number = std::strtol(entry->d_name, &end, 10);
        // Skips "." and "..", which are not numbers, and the descriptor that this very listing
        // uses.
        if (end == entry->d_name || *end != '\0' || number == dirfd(dir))
            continue;
        const int fd = static_cast<int>(number);
        struct stat info {};
        if (fstat(fd, &info) != 0 || !S_ISSOCK(info.st_mode) || g_knownInodes.count(info.st_ino) != 0)
            continue;
        sockaddr_un address{};
        socklen_t length = sizeof(address);
        // An accepted Unix socket reports the path its listener was bound to, so the path shows
        // whether it belongs to the testbed.
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0 || address.sun_family != AF_UNIX)
            continue;
        // The kernel need not end sun_path with a zero when the path fills it, and strncmp must
        // not run past it.
        address.sun_path[sizeof(address.sun_path) - 1] = '\0';
        if (std::strncmp(address.sun_path, prefix.c_str(), prefix.size()) != 0)
            continue;
        ucred peer{};
        socklen_t peerLength = sizeof(peer);
        // The peer's pid comes from the kernel. Sockets whose other end is in this process are not
        // clients and are skipped.
        if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &peerLength) != 0 || peer.pid <= 0 || peer.pid == getpid()) {
            continue;
        }
        g_knownInodes.insert(info.st_ino);
        // Should several new sockets match, the highest descriptor number is taken.
        if (fd > found.fd)
            found = SClientSocket{fd, info.st_ino, peer.pid};
    }
    closedir(dir);
    return found;
}

// `parent` must stay the first member: GObject and FaceOf treat a pointer to the base and one to
// this struct as the same address.
struct SQxNodeHandler {
    UMockdevIoctlBase parent;
    IEmulatedNodeFace* face;
};

struct SQxNodeHandlerClass {
    UMockdevIoctlBaseClass parent;
};

// Guards every handler's face: a client that still holds a node when the world goes keeps its
// handler alive in umockdev's worker thread, and its calls must not reach a face that is gone.
// One lock for all handlers costs nothing: umockdev calls them from its one worker thread.
std::mutex g_facesMutex;

// Runs `call` on the face of `handler` under the lock; a handler whose face was taken away answers
// every call as the kernel answers a device that left: ENODEV.
template <typename Call>
gboolean WithFace(UMockdevIoctlBase* handler, UMockdevIoctlClient* client, Call call)
{
    std::lock_guard lock(g_facesMutex);
    IEmulatedNodeFace* face = reinterpret_cast<SQxNodeHandler*>(handler)->face;
    if (face == nullptr) {
        CompleteCall(client, -1, ENODEV);
        return TRUE;
    }
    return call(*face) ? TRUE : FALSE;
}

gboolean OnIoctl(UMockdevIoctlBase* handler, UMockdevIoctlClient* client)
{
    return WithFace(handler, client, [client](IEmulatedNodeFace& face) { return face.HandleIoctl(client); });
}

gboolean OnRead(UMockdevIoctlBase* handler, UMockdevIoctlClient* client)
{
    return WithFace(handler, client, [client](IEmulatedNodeFace& face) { return face.HandleRead(client); });
}

gboolean OnWrite(UMockdevIoctlBase* handler, UMockdevIoctlClient* client)
{
    return WithFace(handler, client, [client](IEmulatedNodeFace& face) { return face.HandleWrite(client); });
}

void OnConnected(UMockdevIoctlBase*, UMockdevIoctlClient* client)
{
    std::lock_guard lock(g_socketsMutex);
    g_sockets[client] = FindNewClientSocket();
}

void OnVanished(UMockdevIoctlBase* handler, UMockdevIoctlClient* client)
{
    {
        std::lock_guard lock(g_facesMutex);
        if (IEmulatedNodeFace* face = reinterpret_cast<SQxNodeHandler*>(handler)->face)
            face->ClientVanished(client);
    }
    std::lock_guard lock(g_socketsMutex);
    g_sockets.erase(client);
}

// The GObject boilerplate of the handler class, written out by hand: G_DEFINE_TYPE's casts do
// not pass this project's warning flags in C++.
void ClassInit(gpointer klass, gpointer)
{
    auto* base = static_cast<UMockdevIoctlBaseClass*>(klass);
    base->handle_ioctl = OnIoctl;
    base->handle_read = OnRead;
    base->handle_write = OnWrite;
    base->client_connected = OnConnected;
    base->client_vanished = OnVanished;
}

GType HandlerType()
{
    // A GObject type name can be registered once per process; the static runs the registration a
    // single time, even with several threads.
    static const GType type = [] {
        GTypeInfo info{};
        info.class_size = sizeof(SQxNodeHandlerClass);
        info.class_init = ClassInit;
        info.instance_size = sizeof(SQxNodeHandler);
        return g_type_register_static(UMOCKDEV_TYPE_IOCTL_BASE, "QxEmulatedNodeHandler", &info, GTypeFlags{});
    }();
    return type;
}

}  // namespace

UMockdevIoctlBase* NewEmulatedNodeHandler(IEmulatedNodeFace& face)
{
    auto* handler = static_cast<SQxNodeHandler*>(g_object_new(HandlerType(), nullptr));
    // Set before the handler is returned, so that the callbacks find a face once it is attached.
    handler->face = &face;
    return &handler->parent;
}

void DetachEmulatedNodeHandler(UMockdevIoctlBase* handler)
{
    std::lock_guard lock(g_facesMutex);
    reinterpret_cast<SQxNodeHandler*>(handler)->face = nullptr;
}

bool EmulatedClientAlive(UMockdevIoctlClient* client)
{
    // The entry is copied out so that the system calls below run without the mutex.
    SClientSocket socket;
    {
        std::lock_guard lock(g_socketsMutex);
        const auto found = g_sockets.find(client);
        if (found == g_sockets.end())
            return true;
        socket = found->second;
    }
    // Unknown connection: trust the client rather than drop a live one.
    if (socket.fd < 0)
        return true;
    struct stat info {};
    // A descriptor that was closed, or whose number now belongs to another socket, means that the
    // connection is gone.
    if (fstat(socket.fd, &info) != 0 || info.st_ino != socket.inode)
        return false;
    // The timeout of 0 makes this a probe that does not wait. POLLRDHUP has to be asked for, while
    // the other three flags are reported unasked.
    pollfd poll{socket.fd, POLLRDHUP, 0};
    if (::poll(&poll, 1, 0) < 0)
        return true;
    return (poll.revents & (POLLHUP | POLLRDHUP | POLLERR | POLLNVAL)) == 0;
}

bool EmulatedClientSignalPending(UMockdevIoctlClient* client)
{
    pid_t pid = 0;
    {
        std::lock_guard lock(g_socketsMutex);
        const auto found = g_sockets.find(client);
        if (found == g_sockets.end())
            return false;
        pid = found->second.pid;
    }
    if (pid <= 0)
        return false;
    const std::string process = "/proc/" + std::to_string(pid);
    // The process may have ended: the map is then empty, each lookup gives 0 and no signal counts
    // as pending.
    auto masks = SignalMasks(process + "/status");
    const std::uint64_t caught = masks["SigCgt"];
    // A signal for the process stays pending only while every thread blocks it.
    if ((masks["ShdPnd"] & caught) != 0)
        return true;
    DIR* tasks = opendir((process + "/task").c_str());
    if (tasks == nullptr)
        return false;
    bool pending = false;
    while (dirent* entry = readdir(tasks)) {
        if (entry->d_name[0] == '.')
            continue;
        auto thread = SignalMasks(process + "/task/" + entry->d_name + "/status");
        // Signals sent to one thread show in that thread's own SigPnd. With 0x4000 pending and
        // 0x4002 caught, the result is 0x4000, so signal 15 counts.
        if ((thread["SigPnd"] & caught) != 0) {
            pending = true;
            break;
        }
    }
    closedir(tasks);
    return pending;
}
