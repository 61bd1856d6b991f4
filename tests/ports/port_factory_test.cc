// The factories, the boot frame and the access-code texts.
#include "ports/port_factory.h"

#include "ports/boot_command.h"
#include "ports/lpr_network_port.h"
#include "ports/port_test_support.h"
#include "ports/raw_network_port.h"

namespace {

// The frame is 21 bytes long. The length 0x0012 is 18 and counts the text alone, "BOOT_UpdateMain
// 0" with its line feed, not itself or the closing check byte 0xE8.
TEST(BootFrame, IsLengthTextAndCheckByte)
{
    auto frame = BuildBootFrame();
    EXPECT_EQ(HexDump({frame.begin(), frame.end()}), "00 12 42 4F 4F 54 5F 55 70 64 61 74 65 4D 61 69 6E 20 30 0A E8");
}

TEST(PortFactory, NetworkVariantsMakeTheirPorts)
{
    CTestNetwork net;
    const std::string second = "OPEN CODE=" + BuildConfig().secondOpenCode;
    const std::string first = "OPEN CODE=" + BuildConfig().firstOpenCode;
    ASSERT_EQ(second.size(), 510u);
    ASSERT_EQ(first.size(), 510u);
    std::uint32_t address = TestAddress(1);

    // The variant is the port type code less 0x11, so 0x11 gives 0. This first variant carries the
    // second access code and variant 1 the first. The ASSERT on the cast also catches a null port
    // before it is dereferenced.
    auto lpr1 = CreateNetworkPort(0x11 - 0x11, address, net.m_context);
    ASSERT_NE(dynamic_cast<CLprNetworkPort*>(lpr1.get()), nullptr);
    EXPECT_EQ(std::string(lpr1->GetOpenCode()), second);
    EXPECT_EQ(static_cast<CNetworkPort*>(lpr1.get())->GetNetAddress(), address);

    auto lpr2 = CreateNetworkPort(0x12 - 0x11, address, net.m_context);
    ASSERT_NE(dynamic_cast<CLprNetworkPort*>(lpr2.get()), nullptr);
    EXPECT_EQ(std::string(lpr2->GetOpenCode()), first);

    auto tulk = CreateNetworkPort(0x13 - 0x11, address, net.m_context);
    ASSERT_NE(dynamic_cast<CTulkNetworkPort*>(tulk.get()), nullptr);
    // A cast to a base class would succeed too, so this one must fail to show that variant 2 is
    // not a Quib port.
    EXPECT_EQ(dynamic_cast<CQuibNetworkPort*>(tulk.get()), nullptr);
    // Raw ports have no access code and return null, which must not be turned into a std::string.
    EXPECT_EQ(tulk->GetOpenCode(), nullptr);

    auto quib = CreateNetworkPort(0x14 - 0x11, address, net.m_context);
    ASSERT_NE(dynamic_cast<CQuibNetworkPort*>(quib.get()), nullptr);
    EXPECT_EQ(quib->GetOpenCode(), nullptr);

    // These are -1, 4 and 16, just outside and well beyond the valid range 0 to 3.
    for (int variant : {-1, 0x15 - 0x11, 0x21 - 0x11})
        EXPECT_EQ(CreateNetworkPort(variant, address, net.m_context), nullptr) << variant;
    for (std::int32_t code : {0x31, 0x11, 0x00, 0x22})
        EXPECT_EQ(CreateUSBPort(code), nullptr) << code;
}

TEST(PortFactory, AccessCodeComesFromTheUserSettingOverTheBuild)
{
    CTestNetwork net;
    std::string code(500, 'k');
    net.m_user.Set(kFirstOpenCodeSetting, code);
    auto alternate = CreateNetworkPort(1, TestAddress(1), net.m_context);
    auto plain = CreateNetworkPort(0, TestAddress(1), net.m_context);
    EXPECT_EQ(std::string(alternate->GetOpenCode()), "OPEN CODE=" + code);
    // Variant 0 reads the other setting, so overriding the first code must leave it alone.
    EXPECT_EQ(std::string(plain->GetOpenCode()), "OPEN CODE=" + BuildConfig().secondOpenCode);
}

TEST(PortFactory, CloseChangesNothingAndPortsWithoutAContextFailSafely)
{
    // Nothing installed as the default context: the ports exist but reach no printer.
    for (int variant = 0; variant <= 3; ++variant) {
        SCOPED_TRACE(variant);
        auto port = CreateNetworkPort(variant, 0);
        ASSERT_NE(port, nullptr);
        port->Close();
        port->Close();
        std::string text = "unchanged";
        std::uint8_t byte = 0;
        // A failed query must leave the caller's string as it was.
        EXPECT_FALSE(port->GetDeviceId(text));
        EXPECT_EQ(text, "unchanged");
        EXPECT_FALSE(port->SendBootCommand());
        EXPECT_FALSE(port->SendData(&byte, 1, 0));
    }
}

}  // namespace
