// The built library against the simulated USB printer (qx70-usb-sim): the handshake, the status,
// the identification, the boot request and the service unlock through the loaded .so, both
// byte orders. Each test gives its simulator a shared-object prefix of its own.
#include <dlfcn.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "controller/api/iqx70_controller.h"
#include "controller/api/service_code.h"
#include "controller/transport/printer_lock.h"
#include "sim_process.h"
#include "tests/controller_transport/temp_dir.h"

namespace {

class LibraryOnSimulator : public testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        // The printer's lock file outlives its holder: this test's goes to a folder of its own.
        setenv(CPrinterLock::kFolderVariable, m_lockFolder.Path().c_str(), 1);
        const std::string prefix = "qx70-ctl-" + std::to_string(getpid()) + "-" +
                                   testing::UnitTest::GetInstance()->current_test_info()->name() + "-";
        std::string cleanPrefix;
        for (char c : prefix)
            cleanPrefix += (c == '/') ? '_' : c;
        std::vector<std::string> options = {"--quiet", "--restart-time", "200"};
        if (GetParam())
            options.push_back("--other-byte-order");
        m_pSimulator = std::make_unique<CSimulatorProcess>(cleanPrefix, options);
        ASSERT_TRUE(m_pSimulator->Ready());
        m_hLibrary = dlopen(QX70_CONTROLLER_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(m_hLibrary, nullptr) << dlerror();
        auto api = reinterpret_cast<IQX70Controller* (*)()>(dlsym(m_hLibrary, "QX70ControllerAPI"));
        ASSERT_NE(api, nullptr);
        m_pController = api();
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

TEST_P(LibraryOnSimulator, IdentifiesAndSwitchesThePrinterIntoItsUpdateProgram)
{
    IQX70Controller& controller = *m_pController;
    ASSERT_TRUE(controller.OpenSimulator());
    EXPECT_TRUE(controller.IsConnected());
    const int status = controller.GetStatus();
    EXPECT_GE(status, 0);

    // The buffer is one byte larger than the 300 passed on, so a zero remains behind even a full
    // reply.
    unsigned char id[301] = {};
    const int length = controller.ReadDeviceId(id, 300);
    ASSERT_GT(length, 0);
    const std::string text(reinterpret_cast<char*>(id), static_cast<std::size_t>(length));
    EXPECT_NE(text.find("MDL:QX-70;"), std::string::npos) << text;

    EXPECT_TRUE(controller.RequestBootMode(3000, 1));
    const int bootStatus = controller.GetStatus();
    // With bit 31 set the status is negative as an int: 0x80000601 is -2147482111. Since -1 stands
    // for a failed read, the check demands less than -1.
    EXPECT_LT(bootStatus, -1);                         // bit 31: the update program runs
    EXPECT_TRUE(controller.RequestBootMode(3000, 1));  // already there: at once
    EXPECT_TRUE(controller.SendModeValue(0));
    EXPECT_TRUE(controller.Close());
    // After Close the status call reports failure, not the last value read.
    EXPECT_EQ(controller.GetStatus(), -1);
}

TEST_P(LibraryOnSimulator, UnlocksWithACodeForItsSerialText)
{
    IQX70Controller& controller = *m_pController;
    ASSERT_TRUE(controller.OpenSimulator());
    char serial[257] = {};
    ASSERT_GT(controller.GetSerialText(serial, sizeof serial), 0);
    EXPECT_FALSE(controller.GetServiceMode() >= 0);  // refused while locked
    const std::string code = servicecode::MakeServiceCode(serial, std::chrono::system_clock::now());
    // Stops here if no code could be made from the serial text, before an empty code reaches
    // Unlock.
    ASSERT_FALSE(code.empty()) << serial;
    EXPECT_TRUE(controller.Unlock(code.c_str()));
    // Opening again without a Close in between must succeed and still drop the unlock gained
    // above.
    EXPECT_TRUE(controller.OpenSimulator());  // opening locks again
    EXPECT_EQ(controller.GetServiceMode(), -1);
}

INSTANTIATE_TEST_SUITE_P(ByteOrders, LibraryOnSimulator, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& param) {
                             return param.param ? "OtherByteOrder" : "HostByteOrder";
                         });

}  // namespace
