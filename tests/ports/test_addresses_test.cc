// The tests' own loopback blocks: one a process, and a claimed block is never handed out twice.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "fakes/test_addresses.h"

namespace {

TEST(TestAddresses, ClaimedBlocksAreNeverHandedOutTwice)
{
    const std::string& mine = qx70_test::TestNetPrefix();
    EXPECT_EQ(TestAddressText(7), mine + ".7");
    EXPECT_EQ(qx70_test::TestNetPrefix(), mine);  // the same block for the whole process
    EXPECT_NE(mine.rfind("127.", 0), std::string::npos);
    EXPECT_NE(mine.rfind("127.0.", 0), 0u) << "127.0.x.x is left to the system's services";

    // Claiming again gives other blocks, and a claimed block cannot be claimed by anyone else.
    int first = -1, second = -1;
    const std::string a = qx70_test::ClaimTestNet(false, first);
    const std::string b = qx70_test::ClaimTestNet(false, second);
    ASSERT_FALSE(a.empty());
    ASSERT_FALSE(b.empty());
    EXPECT_NE(a, mine);
    EXPECT_NE(a, b);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(qx70_test::kClaimPort);
    inet_pton(AF_INET, (a + ".0").c_str(), &address.sin_addr);
    const int again = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    EXPECT_NE(bind(again, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(errno, EADDRINUSE);
    close(again);
    close(first);
    close(second);
}

}  // namespace
