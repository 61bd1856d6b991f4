/*
 * Drives CUpdater against fake ports that answer from a script and log their calls. A test
 * attaches a model list and an image, lets Identify accept or refuse a port, and then polls the
 * held port with CheckReady or CheckInstalled. Ownership passes to the updater on success, so the
 * helpers give up their pointers just then. The log is shared and outlives its port, which lets
 * tests check closing and destruction after the port is gone.
 */
#include "device/updater.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "device/image_fixture.h"
#include "fakes/fake_port.h"

namespace {

constexpr int kModelCode = 53920;
// Hundredths, matching the "2.00" written into the fixture's image; Attach refuses an image whose
// version or model code differs from the list's.
constexpr int kBuildVersion = 200;
// Accepted because the model is listed and 150 is below the build's 200.
const std::string kAccepted = "MDL:QX-70;VER:1.50";

using Calls = std::vector<std::string>;

// A fresh updater with the build's list and a matching image attached.
class UpdaterTest : public testing::Test {
protected:
    void SetUp() override
    {
        auto models = std::make_unique<CTargetModelList>(kBuildVersion, kModelCode, "QX-70");
        auto image = MakeImage(kModelCode, "2.00");
        ASSERT_NE(image, nullptr);
        // The smart pointers let go only after Attach has returned true. If it fails, the
        // assertion leaves SetUp while they still own both objects and free them.
        ASSERT_TRUE(m_updater.Attach(models.get(), image.get()));
        (void)models.release();
        (void)image.release();
    }

    // A port whose GetDeviceId answers follow `replies` (nullopt: the read fails).
    static std::unique_ptr<CFakePort> Port(const std::vector<std::optional<std::string>>& replies)
    {
        auto port = std::make_unique<CFakePort>();
        // Answers are queued in order and one is used up by each GetDeviceId, so the list must
        // follow the order of the reads.
        for (const auto& reply : replies) {
            if (reply)
                port->Reply(*reply);
            else
                port->Fail();
        }
        return port;
    }

    // Identify through `port`; the updater takes it on 0, otherwise the caller keeps it.
    int Identify(std::unique_ptr<CFakePort>& port, int statusFormat = STATUS_FORMAT_WORD)
    {
        const int result = m_updater.Identify(port.get(), statusFormat);
        // The updater now owns the object, and keeping it here too would delete it twice. Callers
        // see a null `port` after acceptance and must not use it again.
        if (result == CUpdater::RESULT_OK)
            (void)port.release();
        return result;
    }

    // Connects a printer that first identifies as accepted, then answers `then`.
    std::shared_ptr<CFakePortLog> Connect(int statusFormat, const std::vector<std::optional<std::string>>& then)
    {
        // Identify uses up the first answer, so `then` begins with the answer to the first check
        // after it.
        std::vector<std::optional<std::string>> replies{kAccepted};
        replies.insert(replies.end(), then.begin(), then.end());
        auto port = Port(replies);
        // Fetched before Identify, because `port` is null once the updater has accepted it.
        auto log = port->Log();
        EXPECT_EQ(Identify(port, statusFormat), CUpdater::RESULT_OK) << log->Dump();
        return log;
    }

    // Built anew for each test, but shared by the rows of a table within one test; those loops
    // therefore begin with DetachPort.
    CUpdater m_updater;
};

TEST(UpdaterAttach, AcceptsOnlyAnImageOfThisBuild)
{
    // Each refused row differs from the matching one in a single header field, so a failure points
    // at the check for that field.
    struct {
        const char* name;
        int modelCode;
        const char* version;
        const char* magic;
        bool accepted;
    } const cases[] = {
        {"matching", kModelCode, "2.00", "PUF1", true},
        {"older image version", kModelCode, "1.99", "PUF1", false},
        {"other model code", kModelCode + 1, "2.00", "PUF1", false},
        {"wrong magic", kModelCode, "2.00", "PUF2", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CUpdater updater;
        auto models = std::make_unique<CTargetModelList>(kBuildVersion, kModelCode, "QX-70");
        auto image = MakeImage(c.modelCode, c.version, c.magic);
        ASSERT_NE(image, nullptr);
        const bool attached = updater.Attach(models.get(), image.get());
        EXPECT_EQ(attached, c.accepted);
        if (attached) {
            // The release gives the address to compare and also ends this side's ownership. It may
            // stand inside the macro because gtest evaluates the argument once.
            EXPECT_EQ(updater.m_pModels.get(), models.release());
            EXPECT_EQ(updater.m_pImage.get(), image.release());
        } else {
            EXPECT_EQ(updater.m_pModels, nullptr);
            EXPECT_EQ(updater.m_pImage, nullptr);
        }
    }
}

TEST(UpdaterAttach, RefusesMissingPartsAnEmptyImageAndASecondCall)
{
    CUpdater updater;
    // These stack objects may be passed by address only because the calls that get them are
    // refused; an accepted one would be deleted by the updater.
    CTargetModelList models(kBuildVersion, kModelCode, "QX-70");
    CPufImage empty;
    EXPECT_FALSE(updater.Attach(nullptr, nullptr));
    EXPECT_FALSE(updater.Attach(&models, nullptr));
    EXPECT_FALSE(updater.Attach(&models, &empty));
    EXPECT_EQ(updater.m_pModels, nullptr);

    auto first = std::make_unique<CTargetModelList>(kBuildVersion, kModelCode, "QX-70");
    auto image = MakeImage(kModelCode, "2.00");
    ASSERT_TRUE(updater.Attach(first.release(), image.release()));
    auto again = MakeImage(kModelCode, "2.00");
    // The updater already holds its parts, so even a matching image is refused, and `again` keeps
    // its ownership.
    EXPECT_FALSE(updater.Attach(&models, again.get()));
}

TEST_F(UpdaterTest, IdentifyDecidesFromModelVersionAndMode)
{
    // The answer is judged first, then the model, then the version. The model name is stored
    // before it is judged, but the version is read only once the model is accepted, so the QX-71
    // row keeps 0. An equal version passes only in update mode, and a newer one is refused even
    // there. A version of -1 or -100 is also refused, although it is below 200.
    struct {
        const char* name;
        std::optional<std::string> reply;
        int result;
        std::string model;
        int version;
    } const cases[] = {
        {"no answer", std::nullopt, 1, "", 0},
        {"empty answer", "", 2, "", 0},
        {"no model", "VER:1.50", 3, "", 0},
        {"model in other case", "MDL:qx-70;VER:1.50", 3, "qx-70", 0},
        {"other model", "MDL:QX-71;VER:1.50", 3, "QX-71", 0},
        {"older version", "MDL:QX-70;VER:1.50", 0, "QX-70", 150},
        {"same version", "MDL:QX-70;VER:2.00", 4, "QX-70", 200},
        {"same version in update program", "MDL:QX-70;VER:2.00;MODE:IPL", 0, "QX-70", 200},
        {"newer version", "MDL:QX-70;VER:2.01", 4, "QX-70", 201},
        {"newer version in update program", "MODE:IPL;MDL:QX-70;VER:2.01", 4, "QX-70", 201},
        {"no version", "MDL:QX-70", 4, "QX-70", -1},
        {"negative version", "MDL:QX-70;VER:-1", 4, "QX-70", -100},
        {"version too long", "MDL:QX-70;VER:00000001.50", 4, "QX-70", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Drops a port accepted in the row before, which would break the null check of a refused
        // row. The rows that expect an empty name stand first, because a refused reply can leave
        // its model name behind.
        m_updater.DetachPort();
        auto port = Port({c.reply});
        auto log = port->Log();
        EXPECT_EQ(Identify(port, STATUS_FORMAT_RECORDS), c.result);
        EXPECT_EQ(m_updater.m_strModel, c.model);
        EXPECT_EQ(m_updater.m_nDeviceVersion, c.version);
        // One read, and the port is left to whoever owns it now.
        EXPECT_EQ(log->Calls(), Calls{"GetDeviceId"}) << log->Dump();
        if (c.result == 0) {
            EXPECT_NE(m_updater.m_pPort, nullptr);
            EXPECT_EQ(m_updater.m_nStatusFormat, STATUS_FORMAT_RECORDS);
        } else {
            EXPECT_EQ(m_updater.m_pPort, nullptr);
            EXPECT_NE(port, nullptr);
        }
    }
}

TEST_F(UpdaterTest, MissingModelKeepsTheEarlierName)
{
    // Refused for its model, yet its name is kept. The second reply has no MDL and must not clear
    // it.
    auto other = Port({"MDL:Sprite 9;VER:1.00"});
    EXPECT_EQ(Identify(other), 3);
    auto noModel = Port({"VER:1.00"});
    EXPECT_EQ(Identify(noModel), 3);
    EXPECT_EQ(m_updater.m_strModel, "Sprite 9");
}

TEST(UpdaterUnprepared, ChecksNeedAttachAndAPort)
{
    CUpdater updater;
    CFakePort port;
    // This answer would be accepted after Attach, so the empty log shows that the refusal comes
    // before any read.
    port.ReplyAlways("MDL:QX-70;VER:1.50");
    EXPECT_EQ(updater.Identify(&port, STATUS_FORMAT_WORD), 1);
    EXPECT_EQ(updater.CheckReady(), 1);
    EXPECT_EQ(updater.CheckInstalled(), 1);
    EXPECT_EQ(updater.m_pPort, nullptr);
    EXPECT_EQ(port.Log()->Calls(), Calls{}) << port.Log()->Dump();
}

TEST_F(UpdaterTest, ChecksWithoutAcceptedPrinterTouchNoPort)
{
    EXPECT_EQ(m_updater.Identify(nullptr, STATUS_FORMAT_WORD), 1);
    // A refused printer leaves no held port, so both checks return 1 without a second read.
    auto refused = Port({"MDL:QX-70;VER:2.00"});
    EXPECT_EQ(Identify(refused), 4);
    EXPECT_EQ(m_updater.CheckReady(), 1);
    EXPECT_EQ(m_updater.CheckInstalled(), 1);
    EXPECT_EQ(refused->Log()->Calls(), Calls{"GetDeviceId"}) << refused->Log()->Dump();
}

TEST_F(UpdaterTest, CheckReadyReadsStatusBit31)
{
    // The value is read as hexadecimal and bit 31 decides. "0x800000" fills the eight characters
    // with its prefix, which leaves just bit 23 set. Nine digits, 100000000, must clamp to all
    // ones, since cutting to 32 bits would clear bit 31. A minus sign wraps: -7FFFFFFF becomes
    // 80000001, which is ready, and -FFFFFFFF becomes 1, which is not. Update mode gives 6 before
    // the bit is looked at. No answer is 2 here, but 1 from Identify.
    struct {
        const char* name;
        int format;
        std::optional<std::string> reply;
        int result;
    } const cases[] = {
        {"no answer", STATUS_FORMAT_WORD, std::nullopt, 2},
        {"empty answer", STATUS_FORMAT_WORD, "", 1},
        {"no status", STATUS_FORMAT_WORD, "MDL:QX-70", 1},
        {"status too short", STATUS_FORMAT_WORD, "STATUS:8000000", 1},
        {"ready", STATUS_FORMAT_WORD, "STATUS:80000000", 0},
        {"ready, lower case", STATUS_FORMAT_WORD, "STATUS:ffffffff", 0},
        {"not ready", STATUS_FORMAT_WORD, "STATUS:7FFFFFFF", 5},
        {"not hexadecimal", STATUS_FORMAT_WORD, "STATUS:ZZZZZZZZ", 5},
        {"prefix shortens the word", STATUS_FORMAT_WORD, "STATUS:0x800000", 5},
        {"update program without status", STATUS_FORMAT_WORD, "MODE:IPL", 6},
        {"update program with ready status", STATUS_FORMAT_WORD, "MODE:IPL;STATUS:80000000", 6},
        {"record ready", STATUS_FORMAT_RECORDS, "STATUS:0003ABC0108C0000000", 0},
        {"record without type 1", STATUS_FORMAT_RECORDS, "STATUS:0003ABC", 1},
        {"record of one digit 8", STATUS_FORMAT_RECORDS, "STATUS:01018", 5},
        {"record too large saturates", STATUS_FORMAT_RECORDS, "STATUS:0109100000000", 0},
        {"record with 0x prefix", STATUS_FORMAT_RECORDS, "STATUS:010A0x80000000", 0},
        {"record with leading blank", STATUS_FORMAT_RECORDS, "STATUS:0109 80000000", 0},
        {"minus one is all bits", STATUS_FORMAT_RECORDS, "STATUS:0102-1", 0},
        {"minus wraps to bit 31", STATUS_FORMAT_RECORDS, "STATUS:0109-7FFFFFFF", 0},
        {"minus of all bits is 1", STATUS_FORMAT_RECORDS, "STATUS:0109-FFFFFFFF", 5},
        {"plus sign", STATUS_FORMAT_RECORDS, "STATUS:0109+80000000", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_updater.DetachPort();
        auto log = Connect(c.format, {c.reply});
        EXPECT_EQ(m_updater.CheckReady(), c.result);
        EXPECT_EQ(log->Calls(), (Calls{"GetDeviceId", "GetDeviceId"})) << log->Dump();
    }
}

TEST_F(UpdaterTest, CheckReadyWithoutStatusFormatAsksNothing)
{
    // The scripted answer would mean ready, but without a status format the check gives up before
    // it reads.
    auto log = Connect(STATUS_FORMAT_NONE, {"STATUS:80000000"});
    EXPECT_EQ(m_updater.CheckReady(), 1);
    EXPECT_EQ(log->Calls(), Calls{"GetDeviceId"}) << log->Dump();
}

TEST_F(UpdaterTest, CheckInstalledWaitsForTheBuildVersion)
{
    // Update mode is tested first and gives 6 even when model and version are right. A missing
    // model or version gives 1, another model 3. The version must equal the build's, so 201 is
    // refused just like 150.
    struct {
        const char* name;
        std::optional<std::string> reply;
        int result;
    } const cases[] = {
        {"no answer", std::nullopt, 2},
        {"empty answer", "", 1},
        {"still in update program", "MODE:IPL;MDL:QX-70;VER:2.00", 6},
        {"no model", "VER:2.00", 1},
        {"other model", "MDL:QX-71;VER:2.00", 3},
        {"no version", "MDL:QX-70", 1},
        {"old version", "MDL:QX-70;VER:1.50", 4},
        {"newer version", "MDL:QX-70;VER:2.01", 4},
        {"installed", "MDL:QX-70;VER:2.00", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_updater.DetachPort();
        auto log = Connect(STATUS_FORMAT_NONE, {c.reply});
        EXPECT_EQ(m_updater.CheckInstalled(), c.result);
        Calls expected{"GetDeviceId", "GetDeviceId"};
        // Only success closes the port; after the other results it stays open, so the poll can be
        // repeated. The port object remains held in both cases.
        if (c.result == 0)
            expected.push_back("Close");
        EXPECT_EQ(log->Calls(), expected) << log->Dump();
        // The poll leaves what Identify read for the dialogs.
        EXPECT_EQ(m_updater.m_strModel, "QX-70");
        EXPECT_EQ(m_updater.m_nDeviceVersion, 150);
        EXPECT_NE(m_updater.m_pPort, nullptr);
    }
}

TEST_F(UpdaterTest, AcceptingASecondPortClosesAndDestroysTheFirst)
{
    auto first = Connect(STATUS_FORMAT_WORD, {});
    CPort* firstPort = m_updater.m_pPort.get();
    auto second = Connect(STATUS_FORMAT_RECORDS, {});
    EXPECT_EQ(first->Calls(), (Calls{"GetDeviceId", "Close", "~CFakePort"})) << first->Dump();
    // The second port is created while the first is still alive, so their addresses must differ.
    // The saved pointer is compared and not dereferenced.
    EXPECT_NE(m_updater.m_pPort.get(), firstPort);
    EXPECT_EQ(second->Destructions(), 0);
    EXPECT_EQ(m_updater.m_nStatusFormat, STATUS_FORMAT_RECORDS);
}

TEST_F(UpdaterTest, RefusedPortDoesNotReplaceTheHeldOne)
{
    auto held = Connect(STATUS_FORMAT_WORD, {});
    CPort* heldPort = m_updater.m_pPort.get();
    auto refused = Port({"MDL:QX-70;VER:2.00"});
    // The refused call passes another status format, so a format stored too early would show up
    // below.
    EXPECT_EQ(Identify(refused, STATUS_FORMAT_RECORDS), 4);
    EXPECT_EQ(m_updater.m_pPort.get(), heldPort);
    EXPECT_EQ(m_updater.m_nStatusFormat, STATUS_FORMAT_WORD);
    EXPECT_EQ(held->Calls(), Calls{"GetDeviceId"}) << held->Dump();
}

TEST_F(UpdaterTest, SamePortAcceptedAgainStaysAlive)
{
    auto log = Connect(STATUS_FORMAT_WORD, {kAccepted});
    CPort* port = m_updater.m_pPort.get();
    // Called directly, because the helper would need a second owner for a port the updater already
    // holds. Replacing the held pointer with itself in the usual way would delete the object just
    // accepted.
    EXPECT_EQ(m_updater.Identify(port, STATUS_FORMAT_RECORDS), 0);
    EXPECT_EQ(m_updater.m_pPort.get(), port);
    EXPECT_EQ(log->Destructions(), 0) << log->Dump();
}

TEST_F(UpdaterTest, DetachPortClosesDropsAndForgetsThePrinter)
{
    auto first = Connect(STATUS_FORMAT_RECORDS, {});
    m_updater.DetachPort();
    EXPECT_EQ(first->Calls(), (Calls{"GetDeviceId", "Close", "~CFakePort"})) << first->Dump();
    EXPECT_EQ(m_updater.m_pPort, nullptr);
    EXPECT_EQ(m_updater.m_strModel, "");
    EXPECT_EQ(m_updater.m_nDeviceVersion, 0);
    EXPECT_EQ(m_updater.CheckReady(), 1);
    m_updater.DetachPort();  // nothing held: nothing happens

    // The model list and image stay attached after DetachPort, so a new port can be accepted
    // without another Attach.
    auto second = Connect(STATUS_FORMAT_WORD, {"STATUS:80000000"});
    EXPECT_EQ(m_updater.CheckReady(), 0);
    EXPECT_EQ(m_updater.m_strModel, "QX-70");
}

TEST(UpdaterLifetime, DestructionClosesAndDestroysTheHeldPort)
{
    // Declared outside the block so that the log can still be read after the updater and its port
    // are destroyed.
    std::shared_ptr<CFakePortLog> log;
    {
        CUpdater updater;
        auto models = std::make_unique<CTargetModelList>(kBuildVersion, kModelCode, "QX-70");
        auto image = MakeImage(kModelCode, "2.00");
        ASSERT_TRUE(updater.Attach(models.release(), image.release()));
        auto port = std::make_unique<CFakePort>();
        port->Reply(kAccepted).Reply("MDL:QX-70;VER:2.00");
        log = port->Log();
        ASSERT_EQ(updater.Identify(port.release(), STATUS_FORMAT_WORD), 0);
        // After the installed poll the port is closed but still held, so destruction closes again.
        ASSERT_EQ(updater.CheckInstalled(), 0);
        EXPECT_EQ(log->Destructions(), 0);
    }
    EXPECT_EQ(log->Calls(), (Calls{"GetDeviceId", "GetDeviceId", "Close", "Close", "~CFakePort"})) << log->Dump();
}

TEST(UpdaterLifetime, GetInstanceIsOneObject)
{
    CUpdater& first = CUpdater::GetInstance();
    EXPECT_EQ(&first, &CUpdater::GetInstance());
    // The initial values can be expected here because the other tests in this program part use
    // their own updaters and leave the shared one alone.
    EXPECT_EQ(first.m_nStatusFormat, STATUS_FORMAT_NONE);
    EXPECT_EQ(first.m_nDeviceVersion, 0);
}

}  // namespace
