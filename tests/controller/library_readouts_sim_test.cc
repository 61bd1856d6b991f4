// The read-outs through the built library against qx70-usb-sim: every report, the information
// block, the history and the settings backup end to end, both byte orders; a printer that leaves
// an item out of its reply or sends one without data fails the report (a cartridge item of
// report 59 excepted).
#include <dlfcn.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "controller/api/iqx70_controller.h"
#include "controller/api/service_code.h"
#include "controller/report/printer_info_block.h"
#include "controller/transport/printer_lock.h"
#include "sim_process.h"
#include "tests/controller_transport/temp_dir.h"

namespace {

// Exercises the library's report, information-block, history and settings-backup calls against a
// simulator process. A test first calls Start, which launches the simulator, loads the library,
// gets the controller from QX70ControllerAPI and opens the simulated printer; until then the
// controller pointer is null. Exporting settings also needs Unlock. Results land in buffers the
// caller owns, and the calls return a length, or -1 on failure. TearDown undoes the set-up in the
// opposite order, and the suite runs once for either byte order.
struct SOpenedLibrary {
    void* hLibrary = nullptr;
    IQX70Controller* pController = nullptr;
};

class ReadoutsOnSimulator : public testing::TestWithParam<bool> {
protected:
    // Starts the simulator with these options (and the test's byte order), loads the library and
    // opens the simulated printer, whose lock file goes to a folder of the test's own.
    void Start(std::vector<std::string> options = {})
    {
        setenv(CPrinterLock::kFolderVariable, m_lockFolder.Path().c_str(), 1);
        options.push_back("--quiet");
        if (GetParam())
            options.push_back("--other-byte-order");
        m_pSimulator = std::make_unique<CSimulatorProcess>(
            SimPrefixOfTest("readouts", testing::UnitTest::GetInstance()->current_test_info()->name()), options);
        ASSERT_TRUE(m_pSimulator->Ready());
        m_hLibrary = dlopen(QX70_CONTROLLER_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(m_hLibrary, nullptr) << dlerror();
        auto api = reinterpret_cast<IQX70Controller* (*)()>(dlsym(m_hLibrary, "QX70ControllerAPI"));
        ASSERT_NE(api, nullptr);
        m_pController = api();
        ASSERT_TRUE(m_pController->OpenSimulator());
    }
    void Unlock()
    {
        char serial[257] = {};
        ASSERT_GT(m_pController->GetSerialText(serial, sizeof serial), 0);
        ASSERT_TRUE(
            m_pController->Unlock(servicecode::MakeServiceCode(serial, std::chrono::system_clock::now()).c_str()));
    }
    std::vector<unsigned char> Export()
    {
        std::vector<unsigned char> blob(70000);
        const int length = m_pController->ExportSettings(blob.data(), static_cast<int>(blob.size()));
        blob.resize(length > 0 ? static_cast<std::size_t>(length) : 0);
        return blob;
    }
    void TearDown() override
    {
        if (m_pController)
            m_pController->Close();
        if (m_hLibrary)
            dlclose(m_hLibrary);
        if (m_pSimulator) {
            EXPECT_EQ(m_pSimulator->Stop(), 0);
        }
        unsetenv(CPrinterLock::kFolderVariable);
    }

    CTempDir m_lockFolder;
    std::unique_ptr<CSimulatorProcess> m_pSimulator;
    void* m_hLibrary = nullptr;
    IQX70Controller* m_pController = nullptr;
};

using ReportRead = int (IQX70Controller::*)(unsigned char*, int);
// A member-function pointer lets one loop run all the report calls; nLength is the exact return
// value expected, with the closing ';' counted.
struct SReportCase {
    int nSlot;
    ReportRead read;
    int nLength;
    const char* firstTag;
};
const SReportCase kReports[] = {
    {58, &IQX70Controller::ReadServiceReport, 168, "SYS:"}, {59, &IQX70Controller::ReadMaintenanceReport, 549, "FEED:"},
    {60, &IQX70Controller::ReadHeadReport, 29, "TIME:"},    {61, &IQX70Controller::ReadCutterReport, 57, "CUT:"},
    {62, &IQX70Controller::ReadSystemReport, 88, "SYS:"},
};

TEST_P(ReadoutsOnSimulator, EveryReportAndTheInformationBlockComeThroughTheLibrary)
{
    Start();
    for (const SReportCase& report : kReports) {
        SCOPED_TRACE("report " + std::to_string(report.nSlot));
        // The whole 600 bytes are compared below, so both buffers start with the same filler;
        // otherwise the bytes behind the report would differ by chance.
        std::vector<unsigned char> bytes(600, 0xEE);
        ASSERT_EQ((m_pController->*report.read)(bytes.data(), static_cast<int>(bytes.size())), report.nLength);
        EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(std::strlen(report.firstTag))),
                  report.firstTag);
        // The last byte sits at length - 1: for report 60, with 29 bytes, that is index 28.
        EXPECT_EQ(bytes[static_cast<std::size_t>(report.nLength) - 1], ';');
        // The same printer gives the same report.
        std::vector<unsigned char> again(600, 0xEE);
        ASSERT_EQ((m_pController->*report.read)(again.data(), static_cast<int>(again.size())), report.nLength);
        EXPECT_EQ(again, bytes);
    }
    CPrinterInfoBlock* info = m_pController->ReadInfoBlock();
    ASSERT_NE(info, nullptr);
    // The simulator's block: value 0x00460001 at offset 0, flag word 0xF3B, unit words 0x2000 + 5i.
    EXPECT_EQ(info->Bytes()[0] | info->Bytes()[1] << 8 | info->Bytes()[2] << 16 | info->Bytes()[3] << 24, 0x00460001);
}

TEST_P(ReadoutsOnSimulator, AnItemLeftOutOrSentEmptyFailsTheReport)
{
    // One fault for each of three reports: 0x6D94 hits the head report, 0x2002 the system report,
    // and 0x6DEE is the empty item that the maintenance report has to accept.
    Start({"--drop-item", "0x6D94", "--empty-item", "0x2002", "--empty-item", "0x6DEE"});
    unsigned char bytes[600];
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(m_pController->ReadHeadReport(bytes, sizeof bytes), -1);  // 0x6D94 never comes
    // An item that never arrives must end in a bounded wait, not a hang.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(8));
    EXPECT_EQ(m_pController->ReadSystemReport(bytes, sizeof bytes), -1);  // 0x2002 has no data
    // The printer still answers afterwards; a cartridge item without data is no failure.
    EXPECT_EQ(m_pController->ReadCutterReport(bytes, sizeof bytes), 57);
    // The empty item does not shorten the report: 549 is also its length without faults in
    // kReports.
    EXPECT_EQ(m_pController->ReadMaintenanceReport(bytes, sizeof bytes), 549);
}

TEST_P(ReadoutsOnSimulator, HistoryReadsTheLast1001RecordsOfALongRange)
{
    Start();
    // Room for 1001 records of up to 1035 bytes, 1036035 bytes in all.
    std::vector<unsigned char> history(1001 * 1035);
    // Both ends of the range count: of records 0 to 5000 the last 1001 are 4000 to 5000.
    const int length = m_pController->ReadHistory(history.data(), static_cast<int>(history.size()), 0, 5000);
    ASSERT_GT(length, 0);
    // Walk the records: the first is record 4000 (its first value, in the printer's order).
    std::size_t pos = 0;
    int records = 0;
    while (pos < static_cast<std::size_t>(length)) {
        // Ten bytes come before the length byte, so the text normally starts at offset 11.
        std::size_t textLength = history[pos + 10];
        std::size_t head = 11;
        // A set high bit marks a two-byte length, high part first: 0x81 0x2C gives 0x01 << 8 |
        // 0x2C = 300, and the text then starts at offset 12.
        if (textLength & 0x80) {
            textLength = ((textLength & 0x7F) << 8) | history[pos + 11];
            head = 12;
        }
        if (records == 0) {
            const std::string text(history.begin() + static_cast<std::ptrdiff_t>(pos + head),
                                   history.begin() + static_cast<std::ptrdiff_t>(pos + head + textLength));
            // rfind with position 0 tests only the start of the text, so it works as a "starts
            // with" check.
            EXPECT_EQ(text.rfind("record 4000:", 0), 0u) << text;
        }
        pos += head + textLength;
        ++records;
    }
    // A wrong length anywhere would make the walk overshoot the end, so landing exactly on it
    // confirms every record boundary.
    EXPECT_EQ(pos, static_cast<std::size_t>(length));
    EXPECT_EQ(records, 1001);
    // A buffer too small for the records is refused.
    EXPECT_EQ(m_pController->ReadHistory(history.data(), 100, 0, 5000), -1);
}

TEST_P(ReadoutsOnSimulator, ABackupRestoresTheSettingsAndADamagedOneLeavesThemAlone)
{
    Start({"--settings-size", "20000"});
    EXPECT_EQ(m_pController->ExportSettings(nullptr, 0), -1);  // locked
    Unlock();
    // Once unlocked, a null buffer of size 0 asks for the size needed.
    EXPECT_EQ(m_pController->ExportSettings(nullptr, 0), 20000);
    const std::vector<unsigned char> before = Export();
    // The damage steps below touch the first and last byte, which an empty export would not have.
    ASSERT_GT(before.size(), 7u);

    ASSERT_TRUE(m_pController->SetLanguage(7));
    EXPECT_EQ(m_pController->GetLanguage(), 7);
    const std::vector<unsigned char> changed = Export();
    EXPECT_NE(changed, before);

    // One bit is flipped in the first byte, then in the last byte of a fresh copy, so both ends of
    // the backup must be covered by the check.
    std::vector<unsigned char> damaged = before;
    damaged[0] ^= 0x01;
    EXPECT_FALSE(m_pController->ImportSettings(damaged.data(), static_cast<int>(damaged.size())));
    damaged = before;
    damaged.back() ^= 0x01;
    EXPECT_FALSE(m_pController->ImportSettings(damaged.data(), static_cast<int>(damaged.size())));
    // Compared with the changed state, not the backup: a refused import must not have written even
    // part of its data.
    EXPECT_EQ(Export(), changed);

    ASSERT_TRUE(m_pController->ImportSettings(before.data(), static_cast<int>(before.size())));
    EXPECT_EQ(Export(), before);
    // Language 2 was in force before the switch to 7, so the import brought back a live setting
    // and not just matching bytes.
    EXPECT_EQ(m_pController->GetLanguage(), 2);
}

INSTANTIATE_TEST_SUITE_P(ByteOrders, ReadoutsOnSimulator, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& param) {
                             // The name becomes part of the test name after a slash, which
                             // SimPrefixOfTest turns into '_'; the two byte orders thus get
                             // different prefixes.
                             return param.param ? "OtherByteOrder" : "HostByteOrder";
                         });

}  // namespace
