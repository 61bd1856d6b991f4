#pragma once
// The installer's command line: -i with an IPv4 address or -u with a USB port ("-" or "/").
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct SCommandLine {
    std::string strAddress;  // value of switch i, empty when not given
    std::string strUsbPort;  // value of switch u, empty when not given
};

// Reads the arguments after the program name. Without any, both values stay empty. Throws
// KestrelExitCode::BAD_PARAMETER when a switch comes twice, a switch has no value at the end, or
// not exactly one of the two switches carries a non-empty value.
SCommandLine ParseCommandLine(const std::vector<std::string>& arguments);

// The IPv4 address of a dotted text in host byte order (first octet most significant), with the
// rules of inet_addr (fewer parts, octal and hexadecimal parts, trailing white space); 0 when it
// does not parse, when it is 255.255.255.255, or when it is longer than 15 bytes.
std::uint32_t AddressTextToHost(std::string_view text);
