#pragma once
// The installer's command line: -i with an IPv4 address or -u with a USB port ("-" or "/").
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "config/messages.h"

struct SCommandLine {
    std::string strAddress;  // value of switch i, empty when not given
    std::string strUsbPort;  // value of switch u, empty when not given
};

// Reads the arguments after the program name. Without any, both values stay empty. Throws
// KestrelExitCode::BAD_PARAMETER when a switch comes twice, a switch has no value at the end, or
// not exactly one of the two switches carries a non-empty value.
// When `reason` is given, it receives why the line was refused ("-i needs a value after it").
SCommandLine ParseCommandLine(const std::vector<std::string>& arguments, std::string* reason = nullptr);

// Whether the build of these strings takes -u (the USB kinds) rather than -i (the network kinds,
// and a build without a known kind, which the dialog treats as one).
bool TakesUsbSwitch(const CStringTable& strings);
// "this DLL_USB build takes -u PORT", for the reasons of a refused command line.
std::string BuildSwitchText(const CStringTable& strings);

// The IPv4 address of a dotted text in host byte order (first octet most significant), with the
// rules of inet_addr (fewer parts, octal and hexadecimal parts, trailing white space); 0 when it
// does not parse, when it is 255.255.255.255, or when it is longer than 15 bytes.
std::uint32_t AddressTextToHost(std::string_view text);
