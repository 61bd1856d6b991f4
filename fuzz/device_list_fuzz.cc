// The device list parser on arbitrary text: it may find fewer records, never crash or overread.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "discovery/device_list.h"
#include "discovery/utf8_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string_view document(reinterpret_cast<const char*>(data), size);
    CPortInfoList list;
    std::size_t count = ParseDeviceList(document, list);
    if (count != list.GetSize())
        __builtin_trap();
    for (std::size_t i = 0; i < list.GetSize(); ++i) {
        const CPortInfo* info = list.GetAt(i);
        bool network = info->m_nPortKind == 0 && info->m_dwIPAddress != 0 && info->m_strUSBPortName.empty();
        bool usb = info->m_nPortKind == 1 && info->m_dwIPAddress == 0 && !info->m_strUSBPortName.empty();
        if (!network && !usb)
            __builtin_trap();
    }
    // The same text as read from a file, and the tag search itself on a name the input chooses.
    std::string text = ToValidUtf8(document);
    if (ToValidUtf8(text) != text)
        __builtin_trap();
    std::vector<std::string> pieces;
    std::string_view name = document.substr(0, document.find('|'));
    if (name.size() <= 16 && FindElements(document, name, pieces) != pieces.size())
        __builtin_trap();
    return 0;
}
