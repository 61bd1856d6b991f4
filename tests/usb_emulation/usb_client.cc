// A client for the emulation tests, run inside the emulated USB world. Each command drives the
// printer the way a real program would (libusb, or system calls on /dev/usb/lp0) and writes what
// it saw as KEY=VALUE lines to the report file named first on its command line.
#include <dirent.h>
#include <fcntl.h>
#include <libusb.h>
#include <signal.h>
#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>
#include <sys/time.h>
#include <sys/uio.h>
#include <unistd.h>

#include <climits>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdlib.h>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

// OpenPrinter, the device count in Probe and the hotplug filter all match on this pair, and the lp
// test expects the same two numbers as sysfs text, 1f3c and 4a13.
constexpr std::uint16_t kVendor = 0x1F3C;
constexpr std::uint16_t kProduct = 0x4A13;
constexpr unsigned kTimeoutMs = 1000;

std::ofstream g_report;

// Declared ahead of its definition because Probe already calls it.
bool WaitFor(const char* path, bool present);

// errno of opening the printer driver's node, 0 when it opens.
int OpenUsblpError()
{
    const int fd = open("/dev/usb/lp0", O_RDWR);
    if (fd < 0)
        return errno;
    close(fd);
    return 0;
}

// Later lines win: the test puts the report into a map, so a key written twice, like "open" in
// Hotplug, keeps its last value. The reader splits at newlines, so a value that contains one is
// cut there.
void Report(const std::string& key, const std::string& value)
{
    // The flush for each line matters: ClaimAndExit leaves through _Exit and other clients are
    // killed, and neither would write out buffered text.
    g_report << key << "=" << value << "\n" << std::flush;
}
void Report(const std::string& key, long value)
{
    Report(key, std::to_string(value));
}

std::string Hex(const unsigned char* bytes, int count)
{
    std::string out;
    char pair[3];
    for (int i = 0; i < count; ++i) {
        std::snprintf(pair, sizeof(pair), "%02x", bytes[i]);
        out += pair;
    }
    return out;
}

// Must stay the same formula as Pattern in the test, which compares the received bytes with its
// own copy. i * 7 alone repeats every 256 bytes; the i >> 9 term changes every 512, so a lost or
// swapped block shows. Byte 1 is 0x07, while byte 513 is 3591 ^ 1 = 0xE06, cut to 0x06.
std::vector<unsigned char> Pattern(std::size_t size)
{
    std::vector<unsigned char> data(size);
    for (std::size_t i = 0; i < size; ++i)
        data[i] = static_cast<unsigned char>((i * 7) ^ (i >> 9));
    return data;
}

// Returns null when the printer cannot be opened, after reporting open=1; the callers then end
// with status 1. Otherwise the caller owns the handle and closes it.
libusb_device_handle* OpenPrinter(libusb_context* context)
{
    libusb_device_handle* handle = libusb_open_device_with_vid_pid(context, kVendor, kProduct);
    Report("open", handle != nullptr ? 0 : 1);
    return handle;
}

std::string StringDescriptor(libusb_device_handle* handle, std::uint8_t index)
{
    unsigned char text[256] = {};
    const int got = libusb_get_string_descriptor_ascii(handle, index, text, sizeof(text));
    // A failure becomes text in the report rather than an empty value, so the test's output shows
    // which libusb error it was.
    return got < 0 ? std::string("error ") + libusb_error_name(got)
                   : std::string(reinterpret_cast<char*>(text), static_cast<std::size_t>(got));
}

// The order of the steps is the test: look at the printer with its driver bound, detach and claim,
// transfer in both directions, then release and give the driver back. Results go to the report as
// they come, and a failed step does not stop the later ones.
int Probe(libusb_context* context)
{
    libusb_device** list = nullptr;
    const ssize_t count = libusb_get_device_list(context, &list);
    int printers = 0;
    for (ssize_t i = 0; i < count; ++i) {
        libusb_device_descriptor descriptor{};
        libusb_get_device_descriptor(list[i], &descriptor);
        if (descriptor.idVendor == kVendor && descriptor.idProduct == kProduct)
            ++printers;
    }
    // The 1 also drops the list's reference to each device, so no pointer from the list may be
    // used after this.
    libusb_free_device_list(list, 1);
    Report("printers", printers);

    libusb_device_handle* handle = OpenPrinter(context);
    if (handle == nullptr)
        return 1;
    libusb_device* device = libusb_get_device(handle);
    libusb_device_descriptor descriptor{};
    libusb_get_device_descriptor(device, &descriptor);
    Report("manufacturer", StringDescriptor(handle, descriptor.iManufacturer));
    Report("product", StringDescriptor(handle, descriptor.iProduct));
    Report("serial", StringDescriptor(handle, descriptor.iSerialNumber));
    libusb_config_descriptor* config = nullptr;
    if (libusb_get_active_config_descriptor(device, &config) == 0) {
        const libusb_interface_descriptor& interface = config->interface[0].altsetting[0];
        Report("interface", std::to_string(interface.bInterfaceClass) + "/" +
                                std::to_string(interface.bInterfaceSubClass) + "/" +
                                std::to_string(interface.bInterfaceProtocol));
        std::string endpoints;
        for (int e = 0; e < interface.bNumEndpoints; ++e) {
            char text[8];
            // The comma goes before each address but the first, which gives "01,82" for two
            // endpoints. The buffer holds one such piece, at most three characters and the
            // terminator.
            std::snprintf(text, sizeof(text), "%s%02x", e ? "," : "", interface.endpoint[e].bEndpointAddress);
            endpoints += text;
        }
        Report("endpoints", endpoints);
        libusb_free_config_descriptor(config);
    }
    // Descriptors read over the wire must agree with the ones from sysfs.
    unsigned char wire[18] = {};
    libusb_get_descriptor(handle, LIBUSB_DT_DEVICE, 0, wire, sizeof(wire));
    // libusb's struct has the same 18-byte layout as the wire, but with its 16-bit fields in host
    // order, so comparing the raw bytes relies on a little-endian host.
    Report("device_descriptor_matches", std::memcmp(wire, &descriptor, sizeof(wire)) == 0 ? 1 : 0);

    Report("driver_active", libusb_kernel_driver_active(handle, 0));
    // Tried before the detach on purpose: with the driver bound the test expects
    // LIBUSB_ERROR_BUSY, without one it expects success. In the second case the claim further down
    // finds the interface already held by this handle, and libusb returns 0 for that.
    Report("claim_with_driver", libusb_error_name(libusb_claim_interface(handle, 0)));
    Report("detach", libusb_detach_kernel_driver(handle, 0));
    Report("driver_active_after_detach", libusb_kernel_driver_active(handle, 0));
    // Without its driver the printer has no /dev/usb/lp0, as on a real kernel.
    Report("usblp_while_detached", OpenUsblpError());
    // WaitFor polls for up to five seconds, so the sysfs entry need not be gone at the moment the
    // detach returns.
    Report("usbmisc_gone_while_detached", WaitFor("/sys/class/usbmisc/lp0", false) ? 1 : 0);
    Report("claim", libusb_claim_interface(handle, 0));

    unsigned char out[5] = {'h', 'e', 'l', 'l', 'o'};
    // A control transfer returns the bytes moved in its data stage, here 5. The printer keeps them
    // and the next request reads them back reversed, "olleh". The value 0x1234 has no part in
    // that; the test looks for it in the recorded setup packet.
    Report("vendor_out", libusb_control_transfer(handle, 0x40, 0x01, 0x1234, 0, out, sizeof(out), kTimeoutMs));
    unsigned char in[64] = {};
    const int got = libusb_control_transfer(handle, 0xC0, 0x02, 0, 0, in, sizeof(in), kTimeoutMs);
    Report("vendor_in", got < 0 ? std::string(libusb_error_name(got))
                                : std::string(reinterpret_cast<char*>(in), static_cast<std::size_t>(got)));
    // The script has no request 0x55, so the printer is expected to refuse it, which libusb shows
    // as LIBUSB_ERROR_PIPE.
    Report("vendor_unknown",
           libusb_error_name(libusb_control_transfer(handle, 0xC0, 0x55, 0, 0, in, sizeof(in), kTimeoutMs)));

    unsigned char id[1024] = {};
    // The printer class request for the IEEE 1284 device id. The answer starts with a big-endian
    // length that counts its own two bytes: for the test's 58-character id the bytes are 00 3c,
    // which is 60.
    const int idLength = libusb_control_transfer(handle, 0xA1, 0x00, 0, 0, id, sizeof(id), kTimeoutMs);
    Report("device_id_transfer", idLength);
    // Covers errors, which are negative, as well as answers too short to hold the length field;
    // without it idLength - 2 could turn into a huge size.
    if (idLength >= 2) {
        Report("device_id_length", (id[0] << 8) | id[1]);
        Report("device_id", std::string(reinterpret_cast<char*>(id + 2), static_cast<std::size_t>(idLength - 2)));
    }

    // The back channel: nothing waiting times out, queued bytes come back.
    unsigned char back[512] = {};
    int transferred = -1;
    // Has to come before anything is queued for bulk IN. The short limit of 50 ms keeps the
    // expected timeout cheap.
    Report("bulk_in_empty",
           libusb_error_name(libusb_bulk_transfer(handle, 0x82, back, sizeof(back), &transferred, 50)));
    unsigned char status[6] = {'S', 'T', 'A', 'T', 'U', 'S'};
    // The result is not reported here: if the bytes were not queued, the bulk_in line below shows
    // an error instead of "STATUS".
    libusb_control_transfer(handle, 0x40, 0x10, 0, 0, status, sizeof(status), kTimeoutMs);
    const int r = libusb_bulk_transfer(handle, 0x82, back, sizeof(back), &transferred, kTimeoutMs);
    Report("bulk_in", r == 0 ? std::string(reinterpret_cast<char*>(back), static_cast<std::size_t>(transferred))
                             : std::string(libusb_error_name(r)));

    // Release comes before attach, since a kernel driver cannot be bound to an interface that is
    // still claimed.
    Report("release", libusb_release_interface(handle, 0));
    Report("attach", libusb_attach_kernel_driver(handle, 0));
    Report("driver_active_after_attach", libusb_kernel_driver_active(handle, 0));
    Report("usblp_after_attach", OpenUsblpError());
    Report("usbmisc_back_after_attach", WaitFor("/sys/class/usbmisc/lp0", true) ? 1 : 0);
    libusb_close(handle);
    return 0;
}

int Bulk(libusb_context* context, std::size_t size, unsigned timeoutMs)
{
    libusb_device_handle* handle = OpenPrinter(context);
    if (handle == nullptr)
        return 1;
    // With this set, the claim detaches the kernel driver and the release binds it again, so this
    // command makes no such calls itself.
    libusb_set_auto_detach_kernel_driver(handle, 1);
    Report("claim", libusb_claim_interface(handle, 0));
    const std::vector<unsigned char> data = Pattern(size);
    int transferred = 0;
    const auto start = std::chrono::steady_clock::now();
    // libusb takes a non-const buffer for both directions; an OUT transfer just reads it, which
    // makes the cast acceptable. The length is an int, so size must fit in one.
    const int r = libusb_bulk_transfer(handle, 0x01, const_cast<unsigned char*>(data.data()), static_cast<int>(size),
                                       &transferred, timeoutMs);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    Report("bulk_out", libusb_error_name(r));
    // Reported after a failure too, because a transfer that timed out may have moved part of its
    // data.
    Report("transferred", transferred);
    Report("elapsed_us", static_cast<long>(std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count()));
    libusb_release_interface(handle, 0);
    libusb_close(handle);
    // Status 0 means that the command ran to its end; how the transfer went is in bulk_out and
    // transferred.
    return 0;
}

// Claims the interface and ends without releasing it or closing the device, as a crashing
// program would: the next client must be able to claim it.
int ClaimAndExit(libusb_context* context)
{
    libusb_device_handle* handle = OpenPrinter(context);
    if (handle == nullptr)
        return 1;
    libusb_detach_kernel_driver(handle, 0);
    Report("claim", libusb_claim_interface(handle, 0));
    // _Exit runs no destructors or exit handlers, so neither libusb_release_interface nor
    // libusb_exit is called and the descriptors are closed by the end of the process alone.
    std::_Exit(0);
}

// The usbfs node of the opened printer.
std::string NodeOf(libusb_device_handle* handle)
{
    libusb_device* device = libusb_get_device(handle);
    char node[64];
    // Both numbers are padded to three digits, as in the usbfs tree: bus 1, address 5 gives
    // /dev/bus/usb/001/005.
    std::snprintf(node, sizeof node, "/dev/bus/usb/%03d/%03d", libusb_get_bus_number(device),
                  libusb_get_device_address(device));
    return node;
}

// While one handle holds the interface, another sees it busy and bound to "usbfs", as the kernel
// shows a claim through usbfs.
int ClaimOther(libusb_context* context)
{
    libusb_device_handle* holder = OpenPrinter(context);
    if (holder == nullptr)
        return 1;
    libusb_detach_kernel_driver(holder, 0);
    Report("claim", libusb_claim_interface(holder, 0));
    // Opened directly instead of through OpenPrinter, so that the "open" line keeps the holder's
    // result.
    libusb_device_handle* other = libusb_open_device_with_vid_pid(context, kVendor, kProduct);
    if (other == nullptr)
        return 1;
    Report("driver_active_other", libusb_kernel_driver_active(other, 0));
    Report("claim_other", libusb_error_name(libusb_claim_interface(other, 0)));
    // A descriptor of its own for the raw ioctl: libusb reports a usbfs claim as no active kernel
    // driver, while USBDEVFS_GETDRIVER gives the bound name itself.
    const int fd = open(NodeOf(holder).c_str(), O_RDWR | O_CLOEXEC);
    usbdevfs_getdriver driver{};
    driver.interface = 0;
    Report("driver_other", fd >= 0 && ioctl(fd, USBDEVFS_GETDRIVER, &driver) == 0 ? driver.driver : "none");
    if (fd >= 0)
        close(fd);
    libusb_close(other);
    libusb_release_interface(holder, 0);
    libusb_attach_kernel_driver(holder, 0);
    libusb_close(holder);
    return 0;
}

// Claims the interface and holds it, as a program printing through libusb does, until the
// process that started it has ended (at most a minute); the report names the claim at once.
int ClaimHold(libusb_context* context)
{
    // Read before the slower work with the printer. When the parent ends, this process gets a new
    // parent, so a changed getppid() is the signal to stop.
    const pid_t parent = getppid();
    libusb_device_handle* handle = OpenPrinter(context);
    if (handle == nullptr)
        return 1;
    libusb_detach_kernel_driver(handle, 0);
    const int claimed = libusb_claim_interface(handle, 0);
    // Written before the claim line, so whoever waits for "claim" in the report already finds the
    // node there.
    Report("node", NodeOf(handle));
    Report("claim", claimed);
    g_report.flush();
    // 1200 rounds of 50 ms make the limit of one minute.
    for (int i = 0; i < 1200 && getppid() == parent; ++i)
        usleep(50000);
    libusb_release_interface(handle, 0);
    libusb_attach_kernel_driver(handle, 0);
    libusb_close(handle);
    return claimed == 0 ? 0 : 1;
}

// Sends a request without a data stage, such as "control 0x40 0x11 0", which makes the printer
// take data again. A request of type 0x40 is addressed to the device, not to an interface, so
// nothing is claimed first.
int Control(libusb_context* context, int requestType, int request, int value)
{
    libusb_device_handle* handle = OpenPrinter(context);
    if (handle == nullptr)
        return 1;
    const int r =
        libusb_control_transfer(handle, static_cast<std::uint8_t>(requestType), static_cast<std::uint8_t>(request),
                                static_cast<std::uint16_t>(value), 0, nullptr, 0, kTimeoutMs);
    Report("control", libusb_error_name(r));
    libusb_close(handle);
    return r < 0 ? 1 : 0;
}

// Counts filled by OnHotplug and polled by Hotplug. Plain ints are enough, as libusb calls the
// callback from its event handling, which the same thread runs.
struct SHotplug {
    int left = 0;
    int arrived = 0;
};

int OnHotplug(libusb_context*, libusb_device*, libusb_hotplug_event event, void* data)
{
    auto* seen = static_cast<SHotplug*>(data);
    if (event == LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT)
        ++seen->left;
    if (event == LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED)
        ++seen->arrived;
    // Zero keeps the callback registered; returning 1 would remove it after the first event, and
    // the arrival would be missed.
    return 0;
}

int Hotplug(libusb_context* context)
{
    Report("has_hotplug", libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG));
    SHotplug seen;
    libusb_hotplug_callback_handle callback = 0;
    // Registered before the restart is requested, so the departure cannot slip by. Without the
    // enumerate flag, the printer already on the bus is not counted, which is why the test can
    // expect arrived to be exactly 1.
    libusb_hotplug_register_callback(
        context,
        static_cast<libusb_hotplug_event>(LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED | LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT),
        LIBUSB_HOTPLUG_NO_FLAGS, kVendor, kProduct, LIBUSB_HOTPLUG_MATCH_ANY, OnHotplug, &seen, &callback);
    libusb_device_handle* handle = OpenPrinter(context);
    if (handle == nullptr)
        return 1;
    Report("address_before", libusb_get_device_address(libusb_get_device(handle)));
    // Ask the printer to restart: it leaves the bus and comes back 300 ms later.
    Report("restart", libusb_control_transfer(handle, 0x40, 0x7E, 300, 0, nullptr, 0, kTimeoutMs));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    bool checkedOld = false;
    while ((seen.left == 0 || seen.arrived == 0) && std::chrono::steady_clock::now() < deadline) {
        // Each pass handles events for at most 20 ms, so the five-second deadline is checked
        // regularly even when nothing happens.
        timeval tick{0, 20000};
        libusb_handle_events_timeout_completed(context, &tick, nullptr);
        // Once the departure has been seen, the old handle is tried a single time; the test
        // expects LIBUSB_ERROR_NO_DEVICE even though the same printer is coming back.
        if (seen.left > 0 && !checkedOld) {
            unsigned char in[8];
            Report("old_handle",
                   libusb_error_name(libusb_control_transfer(handle, 0xC0, 0x02, 0, 0, in, sizeof(in), 200)));
            checkedOld = true;
        }
    }
    libusb_close(handle);
    Report("left", seen.left);
    Report("arrived", seen.arrived);
    handle = OpenPrinter(context);
    if (handle == nullptr)
        return 1;
    libusb_device_descriptor descriptor{};
    libusb_get_device_descriptor(libusb_get_device(handle), &descriptor);
    Report("address_after", libusb_get_device_address(libusb_get_device(handle)));
    Report("serial_after", StringDescriptor(handle, descriptor.iSerialNumber));
    libusb_close(handle);
    libusb_hotplug_deregister_callback(context, callback);
    return 0;
}

// An unreadable file gives "<missing>", which keeps it apart from a file that exists and is empty.
std::string ReadSysfs(const std::string& path)
{
    std::ifstream file(path);
    if (!file)
        return "<missing>";
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    return text;
}

std::string Trim(std::string text)
{
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    return text;
}

// The buffer length is part of the request number, and that is how the driver learns how much it
// may write. For a length of 6 the size field holds 6, with type 'P' and number 1 below it.
constexpr unsigned long LpiocGetDeviceId(std::size_t length)
{
    return _IOC(_IOC_READ, 'P', 1, length);
}

// Writes `data` the way the installer's USB port does: plain write() calls of at most 4096 bytes,
// going on with the rest of a piece the device took only partly.
int g_partialWrites = 0;

// A short count moves the offset by what was taken: if 1000 of 4096 bytes go, the next piece
// starts at byte 1000 and g_partialWrites grows by one. Any error, EINTR included, ends the
// writing with its errno in the report. Size 0 makes no write() call and succeeds.
bool WriteAll(int fd, const unsigned char* data, std::size_t size)
{
    std::size_t done = 0;
    while (done < size) {
        const std::size_t piece = std::min<std::size_t>(4096, size - done);
        const ssize_t wrote = write(fd, data + done, piece);
        if (wrote < 0) {
            Report("write_errno", errno);
            return false;
        }
        if (static_cast<std::size_t>(wrote) < piece)
            ++g_partialWrites;
        done += static_cast<std::size_t>(wrote);
    }
    return true;
}

bool Exists(const char* path)
{
    return access(path, F_OK) == 0;
}

// Polls every 2 ms until the path is there, or is gone when present is false. Returns false if
// that has not happened within five seconds.
bool WaitFor(const char* path, bool present)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (Exists(path) != present) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        usleep(2000);
    }
    return true;
}

// The printer restarts (the test asked for it): /dev/usb/lp0 goes with its sysfs entry and comes
// back, and then works as before. Opening and closing it many times must keep working too.
int UsblpReturn()
{
    // The departure must be seen first; otherwise the wait for the return would succeed at once on
    // the entry that has not left yet.
    Report("gone", WaitFor("/sys/class/usbmisc/lp0", false) ? 1 : 0);
    const int whileGone = open("/dev/usb/lp0", O_RDWR);
    Report("open_while_gone", whileGone < 0 ? errno : 0);
    if (whileGone >= 0)
        close(whileGone);
    Report("back", WaitFor("/sys/class/usbmisc/lp0", true) ? 1 : 0);
    int opened = 0;
    int answered = 0;
    for (int i = 0; i < 60; ++i) {
        const int fd = open("/dev/usb/lp0", O_RDWR);
        if (fd < 0)
            continue;
        ++opened;
        unsigned char id[1024] = {};
        // The buffer is cleared in each round, so an old answer cannot count. The test for an
        // answer is the low byte of the length field, 0x3c for a 60-byte answer; it would miss a
        // length that is a multiple of 256.
        if (ioctl(fd, LpiocGetDeviceId(sizeof(id)), id) >= 0 && id[1] != 0)
            ++answered;
        close(fd);
    }
    Report("opened", opened);
    Report("answered", answered);
    return 0;
}

int Usblp(std::size_t size)
{
    DIR* dir = opendir("/sys/class/usbmisc");
    int nodes = 0;
    std::string name;
    if (dir != nullptr) {
        while (dirent* entry = readdir(dir)) {
            // Every match is counted, though the last name alone is used below; the test checks
            // that there was exactly one.
            if (std::strncmp(entry->d_name, "lp", 2) == 0) {
                ++nodes;
                name = entry->d_name;
            }
        }
        closedir(dir);
    }
    Report("usbmisc_nodes", nodes);
    if (nodes == 0)
        return 1;
    const std::string device = "/sys/class/usbmisc/" + name + "/device";
    Report("interface_class", Trim(ReadSysfs(device + "/bInterfaceClass")));
    // "device" is a link to the interface's folder, and ".." is resolved from the link's target:
    // from 1-1:1.0 it leads to 1-1, the USB device, where the ids and the serial are.
    Report("idVendor", Trim(ReadSysfs(device + "/../idVendor")));
    Report("idProduct", Trim(ReadSysfs(device + "/../idProduct")));
    Report("serial", Trim(ReadSysfs(device + "/../serial")));
    Report("ieee1284_id", ReadSysfs(device + "/ieee1284_id"));
    char resolved[PATH_MAX] = {};
    Report("device_realpath", realpath(device.c_str(), resolved) != nullptr ? resolved : "<error>");

    const std::string node = "/dev/usb/" + name;
    int fd = open(node.c_str(), O_RDWR);
    Report("open", fd >= 0 ? 0 : errno);
    if (fd < 0)
        return 1;
    unsigned char id[1024] = {};
    const int got = ioctl(fd, LpiocGetDeviceId(sizeof(id)), id);
    // A successful call returns 0 rather than a byte count, so the length has to come from the
    // first two bytes of the answer.
    Report("ioctl", got < 0 ? -errno : got);
    Report("id_length", (id[0] << 8) | id[1]);
    // Read as a C string, which relies on a zero after the id. The cleared buffer provides it: of
    // its 1024 bytes a cut answer fills 1023, two for the length and 1021 for the text.
    Report("id", reinterpret_cast<char*>(id + 2));
    // The filler shows which bytes were left alone. With six bytes asked for, the test expects
    // 003c, then "MFG:" as 4d46473a, then 5555 untouched.
    unsigned char small[8] = {0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55};
    ioctl(fd, LpiocGetDeviceId(6), small);
    Report("id_small", Hex(small, sizeof(small)));
    Report("unknown_ioctl", ioctl(fd, _IOC(_IOC_READ, 'P', 99, 4), small) < 0 ? errno : 0);
    close(fd);

    // The data in one open, then a second open for a short tail, as separate port operations do.
    const std::vector<unsigned char> data = Pattern(size);
    // The measured time includes the open and the close, not just the writes.
    const auto start = std::chrono::steady_clock::now();
    fd = open(node.c_str(), O_RDWR);
    const bool wrote = fd >= 0 && WriteAll(fd, data.data(), data.size());
    if (fd >= 0)
        close(fd);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    Report("write", wrote ? 1 : 0);
    Report("elapsed_us", static_cast<long>(std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count()));
    fd = open(node.c_str(), O_WRONLY);
    const unsigned char tail[4] = {'T', 'A', 'I', 'L'};
    Report("tail", fd >= 0 && WriteAll(fd, tail, sizeof(tail)) ? 1 : 0);
    if (fd >= 0)
        close(fd);
    // writev passes the handler by; its bytes must arrive all the same.
    fd = open(node.c_str(), O_WRONLY);
    char first[] = "VEC1";
    char second[] = "\nVEC2\r\n";
    // The lengths leave out the terminating zeros: 4 + 7 makes the 11 bytes that the test expects
    // writev to return.
    iovec pieces[2] = {{first, 4}, {second, 7}};
    Report("writev", fd >= 0 ? static_cast<long>(writev(fd, pieces, 2)) : -1L);
    if (fd >= 0)
        close(fd);
    // Sums up the data and the tail, both written by WriteAll; writev is not counted.
    Report("partial_writes", g_partialWrites);
    return 0;
}

// Empty but needed: the default action of SIGALRM would end the process, and an ignored signal
// would not interrupt the write.
void OnAlarm(int) {}

// A write to a printer that takes no data blocks, as usblp's does, until a signal with a handler
// comes: then it fails with EINTR, and its bytes still reach the printer once it takes data again
// while the node stays open.
int UsblpInterrupted()
{
    struct sigaction action {};
    action.sa_handler = OnAlarm;
    sigemptyset(&action.sa_mask);
    // With SA_RESTART the kernel could resume the write after the handler, and no EINTR would be
    // seen.
    sigaction(SIGALRM, &action, nullptr);  // no SA_RESTART
    const int fd = open("/dev/usb/lp0", O_RDWR);
    Report("open", fd >= 0 ? 0 : errno);
    if (fd < 0)
        return 1;
    itimerval alarm{};
    // A single alarm after 300 ms, since the interval stays zero. It falls well before the 900 ms
    // after which the test lets the printer take data again.
    alarm.it_value.tv_usec = 300000;
    setitimer(ITIMER_REAL, &alarm, nullptr);
    const unsigned char data[6] = {'B', 'L', 'O', 'C', 'K', 'D'};
    const auto start = std::chrono::steady_clock::now();
    const ssize_t wrote = write(fd, data, sizeof(data));
    // Saved at once, because the calls that follow may change errno.
    const int error = errno;
    const auto elapsed = std::chrono::steady_clock::now() - start;
    Report("write", wrote < 0 ? -error : wrote);
    Report("elapsed_ms", static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count()));
    // Keeps the node open until about 1.8 s after the write began, past the moment the printer
    // takes data again. Closing it earlier could drop the six bytes still waiting.
    usleep(1500000);
    close(fd);
    return 0;
}

// Holds the printer's usbfs node and asks it for its capabilities without pause for `ms`
// milliseconds, whatever the answers: a program that outlives the command which started it.
int AskWithoutPause(std::size_t ms)
{
    std::string node;
    if (DIR* bus = opendir("/dev/bus/usb/001")) {
        while (dirent* entry = readdir(bus))
            if (entry->d_name[0] != '.')
                node = std::string("/dev/bus/usb/001/") + entry->d_name;
        closedir(bus);
    }
    const int fd = node.empty() ? -1 : open(node.c_str(), O_RDWR);
    Report("open", fd >= 0 ? 0 : errno);
    if (fd < 0)
        return 1;
    g_report.flush();
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        std::uint32_t capabilities = 0;
        ioctl(fd, USBDEVFS_GET_CAPABILITIES, &capabilities);
    }
    close(fd);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr,
                     "usage: %s REPORT probe|bulk SIZE [TIMEOUT_MS]|hotplug|claim-exit|claim-other|claim-hold|control "
                     "TYPE REQUEST VALUE|lp SIZE|lp-return|ask-on MS\n",
                     argv[0]);
        return 2;
    }
    g_report.open(argv[1]);
    const std::string command = argv[2];
    const std::size_t size = argc > 3 ? std::strtoul(argv[3], nullptr, 10) : 0;
    if (command == "lp")
        return Usblp(size);
    if (command == "lp-return")
        return UsblpReturn();
    if (command == "lp-interrupted")
        return UsblpInterrupted();
    if (command == "ask-on")
        return AskWithoutPause(size);
    libusb_context* context = nullptr;
    if (libusb_init(&context) != 0) {
        Report("init", 1);
        return 1;
    }
    int result = 2;
    if (command == "probe")
        result = Probe(context);
    if (command == "bulk")
        result = Bulk(context, size, argc > 4 ? static_cast<unsigned>(std::strtoul(argv[4], nullptr, 10)) : 10000);
    if (command == "hotplug")
        result = Hotplug(context);
    if (command == "claim-exit")
        result = ClaimAndExit(context);
    if (command == "claim-other")
        result = ClaimOther(context);
    if (command == "claim-hold")
        result = ClaimHold(context);
    if (command == "control" && argc > 5) {
        result = Control(context, static_cast<int>(std::strtol(argv[3], nullptr, 0)),
                         static_cast<int>(std::strtol(argv[4], nullptr, 0)),
                         static_cast<int>(std::strtol(argv[5], nullptr, 0)));
    }
    libusb_exit(context);
    return result;
}
