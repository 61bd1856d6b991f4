// The USB transport with real libusb against the emulated USB printer (umockdev): the device
// found from the queue's device URI, the printer interface taken from the kernel driver, the
// vendor requests' setup on the wire, GET_DEVICE_ID, bulk data; and a serial that names no
// device on the bus.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include "umockdev_world.h"
#include "usb_function.h"

namespace {

// The make and model here have to agree with the path of the URIs the tests open, and the client
// must report this same string back as device_id.
constexpr const char* kDeviceId = "MFG:Vantor;MDL:QX-70;CMD:PJL;CLS:PRINTER;";

// Answers the transport's vendor requests and records what reached the wire.
class CRecordingPrinter : public IUsbPrinterFunction {
public:
    // The setup is recorded before the request is judged, so refused requests show up in m_setups
    // too. Returning false refuses the transfer, which the client reports as -1.
    bool ControlTransfer(const SUsbSetup& setup, std::span<const std::uint8_t> dataOut,
                         std::vector<std::uint8_t>& dataIn) override
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_setups.push_back(setup);
        if (setup.requestType == 0x41 && setup.request == 1) {
            m_writes.emplace_back(dataOut.begin(), dataOut.end());
            return true;
        }
        // Value 0x7777 is the one vendor read refused on purpose, for the stalled_in check. Other
        // reads are filled to the requested length counting up from 0x30, so a length of 5 gives
        // 30 31 32 33 34.
        if (setup.requestType == 0xC1 && setup.request == 1 && setup.value != 0x7777) {
            for (std::uint16_t i = 0; i < setup.length; ++i)
                dataIn.push_back(static_cast<std::uint8_t>(0x30 + i));
            return true;
        }
        return false;
    }
    std::string DeviceId() override { return kDeviceId; }
    // Accepts all data at once and appends it, so the total is the same however the transfer was
    // split into calls.
    std::size_t BulkOut(std::span<const std::uint8_t> data) override
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_received.insert(m_received.end(), data.begin(), data.end());
        return data.size();
    }
    std::vector<std::uint8_t> BulkIn(std::size_t maximum) override
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        // The smaller of the two sizes keeps the range inside m_bulkIn. What is handed out is then
        // erased, so the three bytes are delivered once and later reads return an empty vector.
        std::vector<std::uint8_t> out(
            m_bulkIn.begin(), m_bulkIn.begin() + static_cast<std::ptrdiff_t>(std::min(maximum, m_bulkIn.size())));
        m_bulkIn.erase(m_bulkIn.begin(), m_bulkIn.begin() + static_cast<std::ptrdiff_t>(out.size()));
        return out;
    }
    bool Connected() override { return true; }
    void SetBusListener(std::function<void(bool)>) override {}

    // Guards the vectors below; the test body takes it as well before reading them.
    std::mutex m_mutex;
    std::vector<SUsbSetup> m_setups;
    std::vector<std::vector<std::uint8_t>> m_writes;
    std::vector<std::uint8_t> m_received;
    std::vector<std::uint8_t> m_bulkIn = {0x11, 0x22, 0x33};
};

class UsbEmulationTransportTest : public testing::Test {
protected:
    void SetUp() override
    {
        // A writable array is needed because mkdtemp replaces the X characters in place; m_dir is
        // set from the result.
        char pattern[] = "/tmp/qx70-trusb-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_dir = pattern;
        // The process id keeps the serials of test processes running at the same time apart.
        m_options.serial = "QX70TR" + std::to_string(getpid());
        m_options.environment.push_back("QX70_LOCK_DIR=" + m_dir.string());
    }
    void TearDown() override { std::filesystem::remove_all(m_dir); }

    // Runs the client program inside the emulated bus and parses the key=value lines of its
    // report. A key that was not reported reads as an empty string through operator[], so the
    // comparison fails instead of crashing.
    std::map<std::string, std::string> Run(const std::string& uri)
    {
        const std::string report = (m_dir / "report").string();
        EXPECT_EQ(RunInEmulatedUsb(m_printer, m_options, {QX70_TRANSPORT_USB_CLIENT, report, uri}), 0);
        std::map<std::string, std::string> values;
        std::ifstream lines(report);
        for (std::string line; std::getline(lines, line);)
            if (const auto equals = line.find('='); equals != std::string::npos)
                values[line.substr(0, equals)] = line.substr(equals + 1);
        return values;
    }

    std::filesystem::path m_dir;
    SEmulatedUsbOptions m_options;
    CRecordingPrinter m_printer;
};

TEST_F(UsbEmulationTransportTest, DrivesThePrinterFoundFromTheDeviceUri)
{
    auto report = Run("usb://Vantor/QX-70?serial=" + m_options.serial);
    EXPECT_EQ(report["candidates"], "1");
    ASSERT_EQ(report["open"], "1");
    EXPECT_EQ(report["control_out"], "1");
    EXPECT_EQ(report["control_in"], "5:3031323334");
    EXPECT_EQ(report["stalled_in"], "-1");
    EXPECT_EQ(report["device_id"], kDeviceId);
    EXPECT_EQ(report["bulk_out"], "1");
    EXPECT_EQ(report["bulk_in"], "3:112233");
    EXPECT_EQ(report["connected"], "1");
    EXPECT_EQ(report["close"], "1");

    std::lock_guard<std::mutex> guard(m_printer.m_mutex);
    ASSERT_EQ(m_printer.m_writes.size(), 1u);
    // A four-byte header holding 1, the code 0x2602 high byte first and 0, then three payload
    // bytes: 4 + 3 gives the setup length of 7 checked below.
    EXPECT_EQ(m_printer.m_writes[0], (std::vector<std::uint8_t>{1, 0x26, 0x02, 0, 0xAA, 0xBB, 0xCC}));
    // The recorded setups include reads, so the loop filters by type; the flag shows that it
    // checked at least one write.
    bool sawWrite = false;
    for (const SUsbSetup& setup : m_printer.m_setups)
        if (setup.requestType == 0x41) {
            sawWrite = true;
            EXPECT_EQ(setup.request, 1);
            EXPECT_EQ(setup.value, 0x2602);
            EXPECT_EQ(setup.index, 0);
            EXPECT_EQ(setup.length, 7);
        }
    EXPECT_TRUE(sawWrite);
    EXPECT_EQ(m_printer.m_received.size(), 100000u);
}

TEST_F(UsbEmulationTransportTest, SerialOfNoDeviceOnTheBusFailsOpen)
{
    // Only the serial differs from the emulated device. The queue still counts as a candidate, so
    // the failure belongs to the open and not to the queue search.
    auto report = Run("usb://Vantor/QX-70?serial=NOT" + m_options.serial);
    EXPECT_EQ(report["candidates"], "1");
    EXPECT_EQ(report["open"], "0");
}

}  // namespace
