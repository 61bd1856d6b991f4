// The built simulator over loopback sockets, driven by small clients of the tests' own.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "config/build_config.h"
#include "fakes/test_addresses.h"
#include "printer_sim/sim_process.h"

namespace {

using namespace std::chrono_literals;

// Both objects give the same identification text; the LPR tests ask for the first and the raw port
// test for the second.
const char* const kLprOid = ".1.3.6.1.4.1.5183.2.2.2.1.24.1";
const char* const kRawOid = ".1.3.6.1.4.1.30907.3.2.1.1";
// The length is given because the text starts with a zero byte, which would otherwise end it at
// once: 2 + 18 + 1 = 21. The literal is split because a hex escape takes every hex digit that
// follows, and the B of BOOT is one.
const std::string kBootFrame(
    "\x00\x12"
    "BOOT_UpdateMain 0\n"
    "\xE8",
    21);
// Split and sized in the same way: 5 + 18 + 2 = 25.
const std::string kBootPacket(
    "\x80\x00\x15\x00\x06"
    "BOOT_UpdateMain 0\n"
    "\xD6\xB9",
    25);
// The wait where silence can be the right answer. Silence uses it up in full, so it is kept short.
constexpr auto kNoAnswer = 300ms;

// `count` is the size of the file alone, without the zero byte sent after it. Subcommand(4) is the
// byte 03 followed by "4 x" and a line feed.
std::string Subcommand(std::size_t count)
{
    return "\x03" + std::to_string(count) + " x\n";
}

// Asks with the community "orchid", so it serves the simulators started without --community. A
// missing answer becomes a text in which no mode or version is found.
std::string IdentificationOf(const CSimProcess& sim, const char* oid)
{
    auto answer = SnmpGet(sim.Address(), sim.SnmpPort(), "orchid", oid, 2s);
    if (!answer)
        return "<no answer>";
    return {answer->m_value.begin(), answer->m_value.end()};
}

// One LPR job as the installer's port sends it, checking every acknowledgement is 00.
void SendLprJob(const CSimProcess& sim, const std::vector<std::string>& files)
{
    // The connection closes on return. A failed ASSERT leaves only this function; the calling test
    // goes on to its own checks.
    CTestClient client;
    ASSERT_TRUE(client.Connect(sim.Address(), 515));
    ASSERT_TRUE(client.Send("\x02%lp1 x\n"));
    ASSERT_EQ(client.ReceiveByte(5s), 0x00);
    for (const std::string& file : files) {
        ASSERT_TRUE(client.Send(Subcommand(file.size())));
        ASSERT_EQ(client.ReceiveByte(5s), 0x00);
        // The zero byte ends the file and has its own acknowledgement, separate from the one for
        // the subcommand.
        ASSERT_TRUE(client.Send(file + std::string(1, '\0')));
        ASSERT_EQ(client.ReceiveByte(5s), 0x00);
    }
}

std::string ReadFile(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

TEST(PrinterSimProcess, LprBootJobSwitchesToTheUpdateProgramAndKeepsSecretsOutOfTheLog)
{
    CSimProcess sim(TestAddressText(1), 17101);
    ASSERT_TRUE(sim.Started()) << sim.Error();
    EXPECT_NE(IdentificationOf(sim, kLprOid).find("MDL:QX-70;VER:1.50;MODE:NORMAL;"), std::string::npos);

    // "OPEN CODE=" is 10 characters and the code 500, which gives the 510 bytes looked for in the
    // log; the other files are 12 and 21 bytes.
    SendLprJob(sim, {"OPEN CODE=" + BuildConfig().secondOpenCode, "PIPE MONITOR", kBootFrame});
    ASSERT_TRUE(sim.WaitForLog("mode NORMAL -> IPL (boot job over lpr)")) << sim.Log();
    EXPECT_NE(IdentificationOf(sim, kLprOid).find("MODE:IPL;"), std::string::npos);

    std::string log = sim.Log();
    EXPECT_NE(log.find("receive job, queue \"%lp1 x\""), std::string::npos) << log;
    for (const char* line :
         {"data file 510 bytes", "data file 12 bytes", "data file 21 bytes", "access code accepted (second)"})
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    // Only the first 40 characters are searched for, so a shortened code in the log is found as
    // well.
    EXPECT_EQ(log.find(BuildConfig().secondOpenCode.substr(0, 40)), std::string::npos);
    EXPECT_EQ(log.find("orchid"), std::string::npos);
    EXPECT_EQ(sim.Stop(), 0);
}

TEST(PrinterSimProcess, LprJobWithAForeignAccessCodeIsLoggedAndIgnored)
{
    CSimProcess sim(TestAddressText(2), 17102);
    ASSERT_TRUE(sim.Started()) << sim.Error();
    SendLprJob(sim, {"OPEN CODE=" + std::string(500, 'x'), "PIPE MONITOR", kBootFrame});
    // Without this wait the mode could be NORMAL just because the job had not been handled yet.
    ASSERT_TRUE(sim.WaitForLog("access code mismatch")) << sim.Log();
    EXPECT_NE(IdentificationOf(sim, kLprOid).find("MODE:NORMAL;"), std::string::npos);
}

TEST(PrinterSimProcess, LprFaultsAnswerAsTold)
{
    enum EExpect { Refused, Closed, Silent, Accepted };
    struct Case {
        const char* fault;
        int stage;  // 0 job command, 1 subcommand, 2 trailing zero
        EExpect expected;
    } cases[] = {
        {"refuse:job", 0, Refused},    {"refuse:file", 1, Refused}, {"refuse:end", 2, Refused},
        {"close:job", 0, Closed},      {"close:end", 2, Closed},    {"silent:file", 1, Silent},
        {"refuse:job:2", 0, Accepted},  // only the second job is refused
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        ++n;
        // Every case runs its own simulator, so its jobs are counted afresh. The case number gives
        // the address and port: the first case uses .1 and 17201.
        CSimProcess sim(TestAddressText(static_cast<std::uint8_t>(n)), static_cast<std::uint16_t>(17200 + n),
                        {"--lpr-fault", c.fault});
        ASSERT_TRUE(sim.Started()) << sim.Error();
        CTestClient client;
        ASSERT_TRUE(client.Connect(sim.Address(), 515));
        const std::string steps[] = {"\x02%lp1 x\n", Subcommand(4), std::string("DATA\0", 5)};
        // The steps before the faulty one must be acknowledged with 00, so refuse:file gets 00 for
        // the job command and 01 for the subcommand. Only the last answer is compared with the
        // expected outcome.
        for (int stage = 0; stage <= c.stage; ++stage) {
            ASSERT_TRUE(client.Send(steps[stage]));
            bool closed = false;
            auto answer = client.ReceiveByte(stage < c.stage ? 5s : kNoAnswer, &closed);
            if (stage < c.stage) {
                ASSERT_EQ(answer, 0x00);
                continue;
            }
            switch (c.expected) {
            case Refused:
                EXPECT_EQ(answer, 0x01);
                break;
            case Closed:
                EXPECT_TRUE(closed);
                break;
            case Silent:
                EXPECT_FALSE(answer.has_value());
                // Tells silence from the Closed case, which gives no byte either.
                EXPECT_FALSE(closed);
                break;
            case Accepted:
                EXPECT_EQ(answer, 0x00);
                break;
            }
        }
        if (c.expected == Accepted) {
            // A new connection makes the second job, which refuse:job:2 has to refuse at its first
            // command.
            client.Close();
            ASSERT_TRUE(client.Connect(sim.Address(), 515));
            ASSERT_TRUE(client.Send(steps[0]));
            EXPECT_EQ(client.ReceiveByte(5s), 0x01);
        }
        // A connection left waiting must not keep the simulator from ending.
        EXPECT_EQ(sim.Stop(), 0);
    }
}

TEST(PrinterSimProcess, RawBootPacketThenImageInstallsTheImagesVersion)
{
    CSimProcess sim(TestAddressText(3), 17103, {"--install-time", "0.3"});
    ASSERT_TRUE(sim.Started()) << sim.Error();
    // 32 header bytes and 300000 of body make the 300032 bytes looked for in the log.
    std::string image = MakePlainImage("053920", "QX-70 firmware 2.00", 300000);
    {
        // Outside the update program the stream is a print job and is dropped.
        CTestClient data;
        ASSERT_TRUE(data.Connect(sim.Address(), 9100));
        ASSERT_TRUE(data.Send(image));
    }
    // Has to be seen before the boot packet is sent: the two ports are separate connections, and
    // an image handled after the switch would be installed.
    ASSERT_TRUE(sim.WaitForLog("not waiting for firmware; dropped")) << sim.Log();
    {
        CTestClient command;
        ASSERT_TRUE(command.Connect(sim.Address(), 9101));
        ASSERT_TRUE(command.Send(kBootPacket));
    }
    // The image may go out only after the switch, or it would be dropped like the first one.
    ASSERT_TRUE(sim.WaitForLog("mode NORMAL -> IPL (boot packet over raw 9101)")) << sim.Log();
    {
        CTestClient data;
        ASSERT_TRUE(data.Connect(sim.Address(), 9100));
        ASSERT_TRUE(data.Send(image));
    }
    ASSERT_TRUE(sim.WaitForLog("version 2.00 reported")) << sim.Log();
    EXPECT_NE(IdentificationOf(sim, kRawOid).find("VER:2.00;MODE:NORMAL;"), std::string::npos);
    EXPECT_NE(sim.Log().find("300032 bytes received"), std::string::npos);
    EXPECT_EQ(ReadFile(sim.SavedImagePath()), image);
}

// Clients that connect to the LPR service and then say nothing, or stop inside a job, neither
// hold up the next job nor stay connected past the idle limit.
TEST(PrinterSimProcess, IdleLprClientsHoldUpNoInstallation)
{
    CSimProcess sim(TestAddressText(7), 17108, {"--lpr-idle-limit", "1.5"});
    ASSERT_TRUE(sim.Started()) << sim.Error();
    CTestClient silent, stalled;
    // Connected in this order, so the log calls the silent client job 1 and the stalled one job 2.
    ASSERT_TRUE(silent.Connect(sim.Address(), 515));
    ASSERT_TRUE(stalled.Connect(sim.Address(), 515));
    ASSERT_TRUE(stalled.Send("\x02%lp1 x\n"));
    ASSERT_EQ(stalled.ReceiveByte(5s), 0x00);

    const auto started = std::chrono::steady_clock::now();
    SendLprJob(sim, {"OPEN CODE=" + BuildConfig().secondOpenCode, "PIPE MONITOR", kBootFrame});
    EXPECT_TRUE(sim.WaitForLog("mode NORMAL -> IPL (boot job over lpr)", 5s)) << sim.Log();
    // 1 s is less than the idle limit of 1.5 s, so a job that is through by then cannot have
    // waited for the others to be dropped. Raising one limit means looking at the other.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1s) << "the job waited for the idle clients";

    for (CTestClient* idle : {&silent, &stalled}) {
        bool closed = false;
        EXPECT_FALSE(idle->ReceiveByte(10s, &closed));
        // Running out of the 10 s would give no byte either; `closed` proves that the simulator
        // ended the connection.
        EXPECT_TRUE(closed) << "an idle client was not dropped";
    }
    const std::string log = sim.Log();
    EXPECT_NE(log.find("lpr job 1: nothing received within the idle limit; connection dropped"), std::string::npos)
        << log;
    EXPECT_NE(log.find("lpr job 2: nothing received within the idle limit; connection and job dropped"),
              std::string::npos)
        << log;
    EXPECT_EQ(sim.Stop(), 0);
}

TEST(PrinterSimProcess, BootPacketOnPort9500ActsWhileTheConnectionIsHeld)
{
    CSimProcess sim(TestAddressText(4), 17104);
    ASSERT_TRUE(sim.Started()) << sim.Error();
    CTestClient command;
    ASSERT_TRUE(command.Connect(sim.Address(), 9500));
    ASSERT_TRUE(command.Send(kBootPacket));
    // The connection stays open, so the packet has to act as soon as it is complete and not at the
    // end of the stream.
    EXPECT_TRUE(sim.WaitForLog("mode NORMAL -> IPL (boot packet over raw 9500)")) << sim.Log();
    EXPECT_EQ(sim.Stop(), 0);  // with the command connection still open
}

TEST(PrinterSimProcess, SnmpAgentAnswersOnlyItsCommunityAndItsObjects)
{
    CSimProcess sim(TestAddressText(5), 17105, {"--community", "lilac", "--status-format", "word", "--not-ready"});
    ASSERT_TRUE(sim.Started()) << sim.Error();
    // A wrong community gets silence and not an error answer, so this call spends all of its 300
    // ms.
    EXPECT_FALSE(SnmpGet(sim.Address(), sim.SnmpPort(), "orchid", kLprOid, kNoAnswer));

    for (const char* oid : {kLprOid, kRawOid}) {
        SCOPED_TRACE(oid);
        auto answer = SnmpGet(sim.Address(), sim.SnmpPort(), "lilac", oid, 2s);
        ASSERT_TRUE(answer);
        // SnmpGet() sends this fixed id, and the agent has to give it back.
        EXPECT_EQ(answer->m_nRequestId, 4711);
        EXPECT_EQ(answer->m_nErrorStatus, 0);
        EXPECT_EQ(answer->m_nValueTag, SNMP_TAG_OCTET_STRING);
        EXPECT_EQ(std::string(answer->m_value.begin(), answer->m_value.end()),
                  "MFG:Vantor;MDL:QX-70;VER:1.50;MODE:NORMAL;STATUS:00080000;");
    }
    // With the right community an unknown object is answered, with an error status and a NULL
    // value instead of silence.
    auto unknown = SnmpGet(sim.Address(), sim.SnmpPort(), "lilac", ".1.3.6.1.2.1.1.1.0", 2s);
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->m_nErrorStatus, 2);  // noSuchName
    EXPECT_EQ(unknown->m_nValueTag, SNMP_TAG_NULL);

    std::string log = sim.Log();
    EXPECT_NE(log.find("wrong community; not answered"), std::string::npos) << log;
    EXPECT_EQ(log.find("lilac"), std::string::npos);
    EXPECT_EQ(log.find("orchid"), std::string::npos);
}

TEST(PrinterSimProcess, CommandLineAndStartErrorsAreClear)
{
    std::string errors, output;
    EXPECT_EQ(RunSimToEnd({"--help"}, errors, &output), 0);
    EXPECT_NE(output.find("Usage: qx70-printer-sim"), std::string::npos);

    // Exit status 2 stands for a refused command line, 1 for a simulator that could not start, as
    // below.
    EXPECT_EQ(RunSimToEnd({"--address", "192.168.1.20"}, errors), 2);
    EXPECT_NE(errors.find("loopback"), std::string::npos) << errors;

    CSimProcess first(TestAddressText(6), 17106);
    ASSERT_TRUE(first.Started()) << first.Error();
    // The same address with another SNMP port, so the clash is on TCP port 515 and not on the
    // agent's port.
    EXPECT_EQ(RunSimToEnd({"--address", TestAddressText(6), "--snmp-port", "17107"}, errors), 1);
    EXPECT_NE(errors.find("cannot listen on " + TestAddressText(6) + ":515/tcp (lpr)"), std::string::npos) << errors;
    EXPECT_NE(errors.find("in use"), std::string::npos) << errors;
}

}  // namespace
