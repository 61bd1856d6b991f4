#pragma once
// The RIP application's device list: printer entries picked out of its text by a plain search for
// tags. This is not an XML parser: comments and character data are read like any other text, and
// entity references are kept as written.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "discovery/port_info.h"

// Appends the content of every element `name` of `document` to `list`, in document order, and
// returns how many it appended. An element opens with "<name>" or with "<name " and the next ">"
// (a tab, line break or longer name after "<name" is no match) and closes with the next
// "</name>"; an element without a closing tag gives nothing. The search goes on from the start of
// each content, so a nested element of the same name gives a shorter, overlapping piece as well.
std::size_t FindElements(std::string_view document, std::string_view name, std::vector<std::string>& list);

// The content of the first element `name` in `text` (as FindElements), or an empty text.
std::string GetElementText(std::string_view text, std::string_view name);

// The content of the first element `name` in `text` read as a signed 32-bit decimal number, as
// strtol reads it: leading white space, an optional sign, digits up to the first other character;
// no digits (or no element) give 0, a value beyond the range gives the nearest limit.
std::int32_t GetElementInt(std::string_view name, std::string_view text);

// Appends one record to `list` for each usable "DeviceInfo" element of `document` and returns how
// many it appended. Network entries ("ePortType" 0 or missing) need a non-zero "uchIP", USB entries
// ("ePortType" 1) a "strUSBPortName"; entries of other kinds are skipped.
std::size_t ParseDeviceList(std::string_view document, CPortInfoList& list);
