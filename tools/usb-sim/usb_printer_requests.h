#pragma once
// The simulated printer's table of request codes: which codes are queries with a reply of a fixed
// layout, which are commands and what data they carry, and which query a command changes. The
// values are this simulator's own: deterministic defaults so that tests of the controller library
// can predict every answer.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

// Request codes the printer model treats on their own (not through the table).
enum EUsbRequestCode : std::uint16_t {
    kReadStatus = 0x0001,     // vendor read: the two status words
    kReadHandshake = 0x0002,  // vendor read: result word and byte-order marker
    kReadReply = 0x0003,      // vendor read: reply bytes waiting
    kReadInfoBlock = 0x0100,  // vendor read: the 56-byte information block
    kTextFirmware = 0x0101,   // text: firmware version text
    kStreamText = 0x2000,     // long text streamed through bulk reads
    kTextName = 0x2020,       // text: the printer's name
    kSetTextName = 0x2021,
    kTextSerial = 0x2030,  // text: the serial number
    kSetTextSerial = 0x2031,
    kEnterUpdate = 0x2602,    // one byte (1): restart into the update program
    kSendModeValue = 0x2604,  // four bytes: a mode value
    kDownloadItems = 0x0313,  // item download (answered through bulk reads)
};

// One field of a value: its width in bits (8, 16, 32) and its number.
struct SUsbField {
    std::uint8_t width;
    std::uint32_t value;
};
using UsbValue = std::vector<SUsbField>;

enum class EUsbRequestKind {
    Query,          // answers with its stored value
    Command,        // takes data of the entry's layout (or none) and may change a query's value
    LengthText,     // query: a length byte and up to `maxLength` text bytes
    SetLengthText,  // command: a length byte and up to `maxLength` text bytes
};

struct SUsbRequestEntry {
    std::uint16_t code;
    std::uint16_t count;  // codes code .. code + count - 1 share the entry (indexed families)
    EUsbRequestKind kind;
    UsbValue layout;                       // query: the default value; command: the data layout (widths only)
    std::optional<std::uint16_t> changes;  // command: the query (first of its family) it sets
    std::size_t maxLength = 0;             // length-prefixed texts
    bool anyData = false;                  // command that takes data of any length
};

// The entry that serves `code`, or null when the printer does not know it.
const SUsbRequestEntry* FindUsbRequest(std::uint16_t code);
// Every entry, in code order of the table.
std::span<const SUsbRequestEntry> UsbRequestTable();

// Encodes a value in the printer's byte order (`bigEndian` for a printer of the other order).
std::vector<std::uint8_t> EncodeUsbValue(const UsbValue& value, bool bigEndian);
// Decodes `data` by the widths of `layout`; nullopt when the length does not match.
std::optional<UsbValue> DecodeUsbValue(const UsbValue& layout, std::span<const std::uint8_t> data, bool bigEndian);
// Byte length of a layout.
std::size_t UsbValueSize(const UsbValue& layout);
