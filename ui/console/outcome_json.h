#pragma once
// The outcome of a run as one JSON object on one line (--json), for scripts and the RIP
// application.
#include <string>

#include "ui/kestrel_context.h"

// {"exitCode":0,"exitCodeName":"SUCCEEDED","model":"QX-70","versionFrom":"1.50",
//  "versionTo":"2.00","bytesSent":1160000,"seconds":201.4,"messageId":180,"confirmed":true,
//  "printer":{"nickName":"Hall 2","address":"192.168.0.10","usbPort":null,"queue":null,
//  "device":null,"serial":null}}
// A USB printer is named by its spooler queue (DLL_USB) or device node (USB), and its serial.
// "printer" is null until a printer was identified and taken.
// Unknown values are null. Text from the printer is escaped; invalid UTF-8 becomes U+FFFD.
// Numbers are written the same whatever the process locale (a window run sets the user's).
std::string OutcomeJson(const SInstallOutcome& outcome, double seconds);

// A JSON string literal of UTF-8 text, escaped as the outcome line escapes its texts.
std::string JsonText(const std::string& text);
