// The controller library's Windows twins: the named per-printer lock between two processes (its
// depth through the transport, the abandoned mutex), the spooler queues over a fake
// EnumPrintersA, the port-name walk over an in-memory registry, and the printer driver's I/O
// control framing over a fake device file.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "controller/transport/printer_lock.h"
#include "controller/transport/win32/printer_queues_win32.h"
#include "controller/transport/win32/usb_print_transport_win32.h"
#include "platform/registry_memory.h"

namespace {

// Tests the printer lock, queue lookup, registry walk and USB transport with real mutexes and
// processes but a faked spooler, registry and device. The executable plays two parts: main runs
// the tests or, started with --lock-child, becomes a second process that takes a lock and reports
// through named events. CLockHolder starts that child from g_program, so main must fill it in
// before the tests run. Fixture tests steer the transport through g_printers, g_spoolerFails and
// the fake file's public fields, then check what the file recorded.
std::string g_program;

constexpr const char* kDriver = "Vantor QX-70";
const std::string kClass = "{28d78fad-5a12-11d1-ae5b-0000f803a8c2}";
// Built from kClass, so it must stay below it: objects in one file are initialised in order of
// definition.
const std::string kLink = "\\\\?\\usb#vid_1f3c&pid_4a13#qx70sim0001#" + kClass;

// A queue name of this test run alone, so that overlapping runs never share a lock.
std::string UniqueQueue(const char* what)
{
    return std::string("test ") + what + " " + std::to_string(::GetCurrentProcessId()) + "-" +
           std::to_string(::GetTickCount64());
}

// The child side of the lock tests: takes the lock of argv's queue, signals, and then either
// waits to be told to release it or ends holding it.
int ChildMain(const std::string& mode, const std::string& queue, const std::string& ready, const std::string& go)
{
    // Exit codes tell the parent what went wrong: 3 if the lock was not had within five seconds, 4
    // if an event could not be opened. In both cases ready is never signalled, so the parent's
    // WaitHeld returns false.
    std::unique_ptr<CPrinterLock> lock = CPrinterLock::Open(queue);
    if (!lock || !lock->Acquire(5000))
        return 3;
    // Opened, not created: the parent makes both events before it starts this process. Each handle
    // asks only for the right it needs, setting the one and waiting on the other.
    HANDLE readyEvent = ::OpenEventA(EVENT_MODIFY_STATE, FALSE, ready.c_str());
    HANDLE goEvent = ::OpenEventA(SYNCHRONIZE, FALSE, go.c_str());
    if (!readyEvent || !goEvent)
        return 4;
    ::SetEvent(readyEvent);
    ::WaitForSingleObject(goEvent, 10000);
    // ExitProcess does not unwind this stack, so the destructor of `lock` never runs; a plain
    // return would destroy the object first.
    if (mode == "abandon")
        ::ExitProcess(0);  // the mutex is still owned: the system abandons it
    lock->Release();
    return 0;
}

// A child process that holds the lock of `queue` until Release (or ends holding it).
class CLockHolder {
public:
    CLockHolder(const std::string& queue, const char* mode)
    {
        // The counter keeps the event names of several holders in one process apart: process 4120
        // gets "4120-1", then "4120-2".
        const std::string tag = std::to_string(::GetCurrentProcessId()) + "-" + std::to_string(++s_count);
        m_strReady = "qx70 lock test ready " + tag;
        m_strGo = "qx70 lock test go " + tag;
        // Manual-reset and initially unsignalled: once the child has set ready, every later
        // WaitHeld succeeds too. Both must exist before the process starts, because the child
        // opens them by name.
        m_hReady = ::CreateEventA(nullptr, TRUE, FALSE, m_strReady.c_str());
        m_hGo = ::CreateEventA(nullptr, TRUE, FALSE, m_strGo.c_str());
        // Gives the child the six arguments main checks for: program, --lock-child, mode, queue,
        // ready and go. The quotes hold together names that contain spaces.
        std::string command = "\"" + g_program + "\" --lock-child " + mode + " \"" + queue + "\" \"" + m_strReady +
                              "\" \"" + m_strGo + "\"";
        STARTUPINFOA startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process{};
        // CreateProcessA takes a writable command line, hence data() on a non-const string. If it
        // fails, m_hProcess stays null, WaitHeld returns false and Release returns 99.
        if (::CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                             &process)) {
            m_hProcess = process.hProcess;
            ::CloseHandle(process.hThread);
        }
    }
    ~CLockHolder()
    {
        // Ends the child even when a failed ASSERT left the test early. It must come before the
        // handles are closed, since Release signals m_hGo.
        Release();
        ::CloseHandle(m_hReady);
        ::CloseHandle(m_hGo);
    }
    // False means either that the time ran out or that no child was started. Tests also use a
    // short timeout to show that the child is still blocked.
    bool WaitHeld(DWORD timeoutMs = 10000)
    {
        return m_hProcess && ::WaitForSingleObject(m_hReady, timeoutMs) == WAIT_OBJECT_0;
    }
    // Tells the child to go on and waits until it has ended: its exit code.
    DWORD Release()
    {
        // A second call, such as the destructor's after an explicit Release, only returns the
        // remembered code. A child still running after the ten seconds gives STILL_ACTIVE (259),
        // which also fails a comparison with 0.
        if (!m_hProcess)
            return m_dwExit;
        ::SetEvent(m_hGo);
        ::WaitForSingleObject(m_hProcess, 10000);
        ::GetExitCodeProcess(m_hProcess, &m_dwExit);
        ::CloseHandle(m_hProcess);
        m_hProcess = nullptr;
        return m_dwExit;
    }

private:
    static inline int s_count = 0;
    std::string m_strReady, m_strGo;
    HANDLE m_hReady = nullptr, m_hGo = nullptr, m_hProcess = nullptr;
    // A value ChildMain does not return, so a child that never started is not taken for one that
    // ended well.
    DWORD m_dwExit = 99;
};

TEST(PrinterLockWin32, AnotherProcessHoldingTheLockKeepsItUntilItReleases)
{
    const std::string queue = UniqueQueue("held");
    CLockHolder holder(queue, "release");
    ASSERT_TRUE(holder.WaitHeld());
    std::unique_ptr<CPrinterLock> lock = CPrinterLock::Open(queue);
    ASSERT_TRUE(lock);
    EXPECT_FALSE(lock->Acquire(100));
    // Exit code 0 shows that the child released the lock itself rather than failing on the way, so
    // the next Acquire meets a free mutex.
    EXPECT_EQ(holder.Release(), 0u);
    EXPECT_TRUE(lock->Acquire(2000));
    lock->Release();
}

TEST(PrinterLockWin32, AnAbandonedMutexFailsOnceAndIsNotLeftHeld)
{
    const std::string queue = UniqueQueue("abandoned");
    CLockHolder holder(queue, "abandon");
    ASSERT_TRUE(holder.WaitHeld());
    // Opened while the child lives: a mutex whose last handle closes is gone, not abandoned.
    std::unique_ptr<CPrinterLock> lock = CPrinterLock::Open(queue);
    ASSERT_TRUE(lock);
    // Release waits for the process to end, so the mutex is already abandoned when Acquire is
    // called below.
    holder.Release();  // the child ends owning the mutex
    EXPECT_FALSE(lock->Acquire(2000)) << "an abandoned mutex is a failure";
    // ... but it was released again: this process and any other get it normally now.
    CLockHolder next(queue, "release");
    // Windows makes the waiter the owner of an abandoned mutex. The child can get the lock only if
    // the failed Acquire gave that ownership back.
    EXPECT_TRUE(next.WaitHeld());
    EXPECT_EQ(next.Release(), 0u);
    EXPECT_TRUE(lock->Acquire(2000));
    lock->Release();
}

// A fake spooler behind EnumPrintersA level 2.
struct SFakePrinter {
    // The pointers are borrowed: the strings must outlive every enumeration of g_printers.
    const char* name;
    const char* driver;
    const char* port;
};
std::vector<SFakePrinter> g_printers;
bool g_spoolerFails = false;

// Keeps to the two-call protocol of the real function: a call with too small a buffer fails but
// reports the size in *needed, and a second call with that size gets the records.
BOOL WINAPI FakeEnumPrinters(DWORD flags, LPSTR, DWORD level, LPBYTE buffer, DWORD size, LPDWORD needed,
                             LPDWORD returned)
{
    *returned = 0;
    if (g_spoolerFails || level != 2 || !(flags & PRINTER_ENUM_LOCAL)) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // The 3 counts the terminators of one printer's strings. For the two printers of SetUp the
    // text takes 6+13+6+3 and 7+12+6+3 bytes, 56 in all, on top of two records.
    DWORD total = static_cast<DWORD>(g_printers.size() * sizeof(PRINTER_INFO_2A));
    for (const SFakePrinter& p : g_printers)
        total += static_cast<DWORD>(std::strlen(p.name) + std::strlen(p.driver) + std::strlen(p.port) + 3);
    *needed = total;
    if (g_printers.empty())
        return TRUE;  // the spooler's answer for no printers
    if (size < total) {
        ::SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    // The records fill the front of the buffer and the strings are packed behind them. The record
    // pointers lead into this same buffer, so it must live as long as they are read.
    auto* records = reinterpret_cast<PRINTER_INFO_2A*>(buffer);
    char* text = reinterpret_cast<char*>(buffer + g_printers.size() * sizeof(PRINTER_INFO_2A));
    // Copies one string to the free end of the buffer, moves that end past the terminator and
    // returns where the copy starts.
    auto put = [&](const char* s) {
        char* at = text;
        std::strcpy(text, s);
        text += std::strlen(s) + 1;
        return at;
    };
    for (std::size_t i = 0; i < g_printers.size(); ++i) {
        records[i] = PRINTER_INFO_2A{};
        records[i].pPrinterName = put(g_printers[i].name);
        records[i].pDriverName = put(g_printers[i].driver);
        records[i].pPortName = put(g_printers[i].port);
    }
    *returned = static_cast<DWORD>(g_printers.size());
    return TRUE;
}

// Stands in for the driver: `reply` and bSucceed set its answers, and `calls` and `written` keep
// what it was sent.
class CFakeDeviceFile : public IDeviceFile {
public:
    struct SCall {
        std::uint32_t code;
        std::vector<std::uint8_t> in;
        std::size_t outLength;
    };
    bool Open(const std::string& path, bool) override
    {
        strOpened = path;
        // The comparison is exact, case included, so a successful open proves that the walk
        // delivered this very link.
        bOpen = path == kLink;
        return bOpen;
    }
    void Close() override { bOpen = false; }
    bool IsOpen() const override { return bOpen; }
    bool Control(std::uint32_t code, const void* in, std::size_t inLength, void* out, std::size_t outLength,
                 std::size_t& returned) override
    {
        const auto* bytes = static_cast<const std::uint8_t*>(in);
        // Copies the input, since the caller's buffer may be gone when the test looks. The call is
        // recorded even when bSucceed makes it fail.
        calls.push_back({code, std::vector<std::uint8_t>(bytes, bytes + inLength), outLength});
        // Cuts the reply to the caller's buffer, as a longer one would overrun `out`.
        returned = std::min(reply.size(), outLength);
        if (returned)
            std::memcpy(out, reply.data(), returned);
        return bSucceed;
    }
    // The comma expression zeroes the count first, then returns bSucceed.
    bool Read(void*, std::size_t, std::size_t& transferred) override { return transferred = 0, bSucceed; }
    bool Write(const void*, std::size_t length, std::size_t& transferred) override
    {
        transferred = std::min<std::size_t>(length, 1000);  // the driver takes a piece at a time
        written += transferred;
        return bSucceed;
    }
    bool bOpen = false;
    bool bSucceed = true;
    std::string strOpened;
    std::vector<std::uint8_t> reply;
    std::vector<SCall> calls;
    std::size_t written = 0;
};

// The registry as the plug-and-play code writes it for one printer on USB001.
void AddPrinterRegistry(CMemoryRegistry& registry)
{
    const ERegistryRoot hklm = ERegistryRoot::LocalMachine;
    // A matching description on another port comes first and must be passed over.
    registry.SetString(hklm, "SYSTEM\\CurrentControlSet\\Enum\\USBPRINT\\VantorQX-70\\6&aaaa&0&USB002", "DeviceDesc",
                       kDriver);
    // The keys chain by their names: this instance without "&USB001" is the ParentIdPrefix of
    // QX70SIM0001, whose SymbolicName matches the interface key holding kLink. The differing case
    // here and in the prefix is deliberate, as matching must ignore it.
    registry.SetString(hklm, "SYSTEM\\CurrentControlSet\\Enum\\USBPRINT\\VantorQX-70\\7&1c2d3e&0&USB001", "DeviceDesc",
                       "vantor qx-70");
    // A decoy: it carries the prefix of the USB002 instance, and its interface leads to "wrong",
    // which the fake file refuses to open.
    registry.SetString(hklm, "SYSTEM\\CurrentControlSet\\Enum\\USB\\VID_1F3C&PID_4A13\\OTHER", "ParentIdPrefix",
                       "6&aaaa&0");
    registry.SetString(hklm, "SYSTEM\\CurrentControlSet\\Enum\\USB\\VID_1F3C&PID_4A13\\QX70SIM0001", "ParentIdPrefix",
                       "7&1C2D3E&0");
    registry.SetString(hklm, "SYSTEM\\CurrentControlSet\\Enum\\USB\\VID_1F3C&PID_4A13\\QX70SIM0001\\Device Parameters",
                       "SymbolicName", "\\??\\USB#VID_1F3C&PID_4A13#QX70SIM0001#" + kClass);
    const std::string classes = "SYSTEM\\CurrentControlSet\\Control\\DeviceClasses\\" + kClass;
    registry.SetString(hklm, classes + "\\##?#USB#VID_1F3C&PID_4A13#OTHER#" + kClass + "\\#", "SymbolicLink", "wrong");
    registry.SetString(hklm, classes + "\\##?#USB#VID_1F3C&PID_4A13#QX70SIM0001#" + kClass + "\\#", "SymbolicLink",
                       kLink);
}

class UsbTransportWin32 : public ::testing::Test {
protected:
    void SetUp() override
    {
        // These globals outlive each test, and some tests change them, so they are set afresh
        // here.
        g_spoolerFails = false;
        g_printers = {{"Office", "Other Printer", "USB003"}, {"Big One", kDriver, "USB001"}};
        AddPrinterRegistry(registry);
    }
    CWin32PrinterQueues queues{FakeEnumPrinters};
    CMemoryRegistry registry;
    CFakeDeviceFile file;
    // Built from the three members above, so it must stay declared after them.
    CWin32UsbPrintTransport transport{queues, registry, file, ERegistryLayout::WindowsNT};
};

TEST_F(UsbTransportWin32, CandidatesAreTheLocalPrintersOfTheDriverWithoutRegardToCase)
{
    // "A" differs from the driver name only in case and counts; "B" merely begins with it and does
    // not. The whole name must match.
    g_printers = {{"A", "VANTOR qx-70", "USB001"}, {"B", "Vantor QX-700", "USB002"}, {"C", kDriver, "USB003"}};
    EXPECT_EQ(transport.EnumerateCandidates(kDriver), 2);
    EXPECT_EQ(transport.Candidates(), (std::vector<std::string>{"A", "C"}));
    g_printers.clear();
    EXPECT_EQ(transport.EnumerateCandidates(kDriver), -1) << "an empty spooler cannot be asked";
    g_spoolerFails = true;
    EXPECT_EQ(transport.EnumerateCandidates(kDriver), -1);
    // The failed enumeration must also drop "A" and "C" from the earlier one.
    EXPECT_TRUE(transport.Candidates().empty());
}

TEST_F(UsbTransportWin32, TheQueuesPortLeadsThroughTheRegistryToTheDeviceInterface)
{
    transport.SetName("Big One");
    ASSERT_TRUE(transport.Open());
    EXPECT_EQ(file.strOpened, kLink);
    EXPECT_EQ(transport.DevicePath(), kLink);
    // Opening alone does not take the lock.
    EXPECT_EQ(transport.LockDepth(), 0);
}

TEST(UsbPortNameWalk, FindsNothingWhereAStepDoesNotMatch)
{
    const struct {
        const char* what;
        const char* port;
        const char* driver;
    } cases[] = {
        {"no instance on that port", "USB009", kDriver},
        {"the instance's description is another driver", "USB001", "Another Driver"},
        {"no port at all", "", kDriver},
    };
    CMemoryRegistry registry;
    AddPrinterRegistry(registry);
    for (const auto& c : cases)
        EXPECT_EQ(FindUsbPrintDevicePath(registry, ERegistryLayout::WindowsNT, c.port, c.driver), "") << c.what;
    // The control case: the same registry does give the link, so each miss above comes from the
    // changed port or driver.
    EXPECT_EQ(FindUsbPrintDevicePath(registry, ERegistryLayout::WindowsNT, "USB001", kDriver), kLink);
    CMemoryRegistry empty;
    EXPECT_EQ(FindUsbPrintDevicePath(empty, ERegistryLayout::WindowsNT, "USB001", kDriver), "");
}

TEST(UsbPortNameWalk, FindsAnInterfaceKeyWrittenInLowerCase)
{
    // Key names compare without regard to case; Wine writes the interface key in lower case.
    const std::string classes = "SYSTEM\\CurrentControlSet\\Control\\DeviceClasses\\" + kClass;
    CMemoryRegistry lower;
    const ERegistryRoot hklm = ERegistryRoot::LocalMachine;
    lower.SetString(hklm, "SYSTEM\\CurrentControlSet\\Enum\\USBPRINT\\VantorQX-70\\7&1c2d3e&0&USB001", "DeviceDesc",
                    kDriver);
    lower.SetString(hklm, "SYSTEM\\CurrentControlSet\\Enum\\USB\\VID_1F3C&PID_4A13\\512&256&1&1", "ParentIdPrefix",
                    "7&1c2d3e&0");
    lower.SetString(hklm, "SYSTEM\\CurrentControlSet\\Enum\\USB\\VID_1F3C&PID_4A13\\512&256&1&1\\Device Parameters",
                    "SymbolicName", "\\??\\USB#VID_1F3C&PID_4A13#512&256&1&1#" + kClass);
    // The key names instance 512&256&1&1 while kLink names qx70sim0001, so the expected path can
    // only come from the SymbolicLink value, not from the key's name.
    lower.SetString(hklm, classes + "\\##?#usb#vid_1f3c&pid_4a13#512&256&1&1#" + kClass + "\\#", "SymbolicLink", kLink);
    EXPECT_EQ(FindUsbPrintDevicePath(lower, ERegistryLayout::WindowsNT, "USB001", kDriver), kLink);
}

TEST(UsbPortNameWalk, TheWindows95LayoutFindsTheInterfaceByItsKeyNames)
{
    CMemoryRegistry registry;
    const ERegistryRoot hklm = ERegistryRoot::LocalMachine;
    // Here the instance name holds the device key itself: "VID_1F3C&PID_4A13" and
    // "QX70SIM0001&USB001" are the two key levels under Enum\USB below. No ParentIdPrefix is
    // involved.
    registry.SetString(hklm, "Enum\\USBPRINT\\VantorQX-70\\VID_1F3C&PID_4A13&QX70SIM0001&USB001", "DeviceDesc",
                       kDriver);
    // Without "\DosDevices\" this is the name of the interface key, which tells USBPRN0001 from
    // the decoy USBPRN0002.
    registry.SetString(hklm, "Enum\\USB\\VID_1F3C&PID_4A13\\QX70SIM0001&USB001", "SymbolicName",
                       "\\DosDevices\\USBPRN0001#" + kClass);
    const std::string classes = "SYSTEM\\CurrentControlSet\\Control\\DeviceClasses\\" + kClass;
    registry.SetString(hklm, classes + "\\USBPRN0002#" + kClass + "\\#", "SymbolicLink", "wrong");
    registry.SetString(hklm, classes + "\\USBPRN0001#" + kClass + "\\#", "SymbolicLink", kLink);
    EXPECT_EQ(FindUsbPrintDevicePath(registry, ERegistryLayout::Windows95, "USB001", kDriver), kLink);
    EXPECT_EQ(FindUsbPrintDevicePath(registry, ERegistryLayout::Windows95, "USB002", kDriver), "");
}

TEST_F(UsbTransportWin32, TheNamedLockIsRecursiveWithItsDepthAndSurvivesAReopen)
{
    const std::string queue = UniqueQueue("depth");
    // Borrows the text of `queue`, which therefore has to stay alive and unchanged while the
    // transport looks the printer up.
    g_printers = {{queue.c_str(), kDriver, "USB001"}};
    transport.SetName(queue);
    ASSERT_TRUE(transport.Open());
    ASSERT_TRUE(transport.Lock(1000));
    ASSERT_TRUE(transport.Lock(1000));
    EXPECT_EQ(transport.LockDepth(), 2);
    // Reopening recreates the mutex and takes it again to the same depth.
    file.bOpen = false;
    ASSERT_TRUE(transport.Open());
    EXPECT_EQ(transport.LockDepth(), 2);
    transport.Unlock();
    {
        // Needs another process: a Windows mutex lets its owning thread in again, so a second
        // attempt from this thread would prove nothing. The child keeps trying for five seconds,
        // which leaves time for the 300 ms check and the last Unlock.
        CLockHolder child(queue, "release");
        // The child cannot take it while the transport is one level deep...
        EXPECT_FALSE(child.WaitHeld(300));
        transport.Unlock();
        // ...and gets it once the last level is undone.
        EXPECT_TRUE(child.WaitHeld());
        EXPECT_EQ(child.Release(), 0u);
    }
    EXPECT_EQ(transport.LockDepth(), 0);
}

TEST_F(UsbTransportWin32, IoControlsCarryTheRequestAndValueBytes)
{
    transport.SetName("Big One");
    ASSERT_TRUE(transport.Open());
    // Drops anything recorded so far, so that the indexes below count from the first control
    // request.
    file.calls.clear();

    file.reply = {0xAA, 0xBB, 0xCC};
    std::uint8_t two[2] = {};
    // The driver answers three bytes, but the caller asked for two: the result is 2 and the third
    // byte must not reach `two`.
    EXPECT_EQ(transport.ControlIn(0x1234, two, 2), 2);
    ASSERT_EQ(file.calls.size(), 1u);
    EXPECT_EQ(file.calls[0].code, kIoctlUsbPrintVendorGetCommand);
    // The request value goes high byte first: 0x1234 becomes 0x12, 0x34.
    EXPECT_EQ(file.calls[0].in, (std::vector<std::uint8_t>{1, 0x12, 0x34}));
    EXPECT_EQ(file.calls[0].outLength, 3u) << "a read of fewer than 3 bytes goes through a 3-byte buffer";
    EXPECT_EQ(two[0], 0xAA);
    EXPECT_EQ(two[1], 0xBB);

    const std::uint8_t data[2] = {7, 8};
    EXPECT_TRUE(transport.ControlOut(0x2602, data, 2));
    EXPECT_EQ(file.calls[1].code, kIoctlUsbPrintVendorSetCommand);
    // A write has a four-byte head, with the value in its second and third bytes, and then the
    // data: two data bytes make six in all.
    EXPECT_EQ(file.calls[1].in, (std::vector<std::uint8_t>{1, 0x26, 0x02, 0, 7, 8}));

    std::vector<std::uint8_t> large(CUsbPrintTransport::kMaxVendorWrite + 1);
    EXPECT_FALSE(transport.ControlOut(0x2602, large.data(), large.size()));
    EXPECT_EQ(file.calls.size(), 2u) << "a vendor write over the limit is refused without I/O";

    // The driver's identification has no length prefix.
    const std::string id = "MFG:Vantor;MDL:QX-70;";
    file.reply.assign(id.begin(), id.end());
    std::vector<std::uint8_t> text(100);
    // All 21 characters must arrive from the first byte on, with none taken for a length.
    ASSERT_EQ(transport.ReadDeviceId(text.data(), text.size()), static_cast<int>(id.size()));
    EXPECT_EQ(std::string(text.begin(), text.begin() + static_cast<long>(id.size())), id);
    EXPECT_EQ(file.calls.back().code, kIoctlParQueryDeviceId);

    // The fake accepts at most 1000 bytes a call, so 2500 bytes need three writes: 1000, 1000 and
    // 500.
    const std::vector<std::uint8_t> image(2500, 0x5A);
    EXPECT_TRUE(transport.BulkOut(image.data(), image.size()));
    EXPECT_EQ(file.written, image.size()) << "a short write goes on with the rest";

    // Makes control requests, reads and writes fail from here on; Open in the fake does not look
    // at it.
    file.bSucceed = false;
    EXPECT_EQ(transport.ReadDeviceId(text.data(), text.size()), -1);
    EXPECT_FALSE(file.bOpen) << "a failed identification read closes the device";
}

}  // namespace

int main(int argc, char** argv)
{
    g_program = argv[0];
    // Decided before GoogleTest starts, so a child only handles the lock and never runs the tests
    // itself.
    if (argc == 6 && std::string(argv[1]) == "--lock-child")
        return ChildMain(argv[2], argv[3], argv[4], argv[5]);
    // The full path lets CreateProcessA find the program whatever argv[0] looked like; if the call
    // fails, argv[0] remains in use.
    char self[MAX_PATH] = {};
    if (::GetModuleFileNameA(nullptr, self, MAX_PATH))
        g_program = self;
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
