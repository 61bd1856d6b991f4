#pragma once
// Loopback addresses for the tests' listeners. Every test process gets a block 127.a.b.0/24 of
// its own, chosen at random when first asked and claimed for as long as the process lives (a
// datagram socket bound to 127.a.b.0 at kClaimPort), so that no other test process, of this run
// or of another copy of the suite on the same machine, can be given the same block. Fixed ports
// (515, 9100, 9101, 9500) then never collide.
//
// Programs that are not test processes themselves (the end-to-end scripts) run under
// qx70-test-net, which claims a block the same way and hands it to the script.
#include <cstdint>
#include <string>

namespace qx70_test {

inline constexpr std::uint16_t kClaimPort = 10070;

// The first three parts of the block's addresses, "127.a.b". QX70_TEST_NET, when set by
// qx70-test-net to a block it holds, is taken as it is.
const std::string& TestNetPrefix();

// Claims a fresh block 127.a.b.0/24 (a not 0, so 127.0.0.x stays with the system's services);
// the claiming socket is returned in `claimFd` (-1 on failure) and stays open across exec when
// `inheritable` is set. Empty when no block could be had.
std::string ClaimTestNet(bool inheritable, int& claimFd);

}  // namespace qx70_test

// 127.a.b.host of this process's block, in network byte order and as text.
std::uint32_t TestAddress(std::uint8_t host);
std::string TestAddressText(std::uint8_t host);
