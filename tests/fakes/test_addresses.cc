/*
 * Picks the loopback block 127.a.b that the test process uses and builds addresses inside it. The
 * block is settled once, on the first request: a non-empty QX70_TEST_NET is taken unchecked,
 * otherwise a bound datagram socket marks a randomly drawn block as taken, and the process aborts
 * if no block can be had. The text form of an address appends the host number to that prefix, and
 * the binary form parses the text, so both name the same block.
 */
#include "test_addresses.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <stdexcept>

namespace qx70_test {

std::string ClaimTestNet(bool inheritable, int& claimFd)
{
    claimFd = -1;
    std::random_device seed;
    std::mt19937 random(seed());
    std::uniform_int_distribution<int> first(1, 254);
    std::uniform_int_distribution<int> second(0, 255);
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const int a = first(random);
        const int b = second(random);
        const int fd = socket(AF_INET, SOCK_DGRAM | (inheritable ? 0 : SOCK_CLOEXEC), 0);
        if (fd < 0)
            return {};
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(kClaimPort);
        // For a = 5 and b = 9 this is 0x7F050900 before htonl, which is 127.5.9.0.
        address.sin_addr.s_addr =
            htonl((127u << 24) | (static_cast<std::uint32_t>(a) << 16) | (static_cast<std::uint32_t>(b) << 8));
        if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
            claimFd = fd;
            return "127." + std::to_string(a) + "." + std::to_string(b);
        }
        // Saved first, because close may overwrite errno.
        const int error = errno;
        close(fd);
        // Only a block that is already taken leads to another draw.
        if (error != EADDRINUSE)
            return {};
    }
    return {};
}

const std::string& TestNetPrefix()
{
    static const std::string prefix = [] {
        if (const char* given = std::getenv("QX70_TEST_NET"); given != nullptr && *given != '\0')
            return std::string(given);
        int fd = -1;  // kept open until the process ends: the claim
        std::string claimed = ClaimTestNet(false, fd);
        if (claimed.empty()) {
            std::perror("cannot claim a block of loopback addresses for the test");
            std::abort();
        }
        return claimed;
    }();
    return prefix;
}

}  // namespace qx70_test

std::string TestAddressText(std::uint8_t host)
{
    return qx70_test::TestNetPrefix() + "." + std::to_string(host);
}

std::uint32_t TestAddress(std::uint8_t host)
{
    in_addr address{};
    inet_pton(AF_INET, TestAddressText(host).c_str(), &address);
    return address.s_addr;
}
