#pragma once
// The identification query of every network port: one SNMP version 1 GET of an octet string.
#include <chrono>
#include <string>

#include "ports/port.h"

// The object each port class asks for.
inline constexpr const char* kLprDeviceIdOid = ".1.3.6.1.4.1.5183.2.2.2.1.24.1";
inline constexpr const char* kRawDeviceIdOid = ".1.3.6.1.4.1.30907.3.2.1.1";

// How long the query waits for the agent's answer; no retry.
inline constexpr std::chrono::milliseconds kSnmpTimeout{200};

// Asks the agent at the port's address (UDP port: setting SnmpAgentPort, community: setting
// SnmpReadCommunity) for the object. True when a usable answer came: the output then holds its
// octet string. No answer, and an answer that does not belong to the request or carries no
// identification (malformed, another request id, an error status, a value other than an octet
// string), give false and leave the output as it was.
bool SnmpGetDeviceId(const CNetworkPort& port, std::string& deviceId, const std::string& oidText);
