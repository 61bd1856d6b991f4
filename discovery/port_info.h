#pragma once
// The printers known from the RIP application's device list.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// One printer of the device list.
class CPortInfo {
public:
    // A network printer: kind 0, no USB port name.
    CPortInfo(std::string strLongModelName, std::uint32_t dwIPAddress, std::string strNickName);
    // A USB printer: kind 1, address 0.
    CPortInfo(std::string strLongModelName, std::string strUSBPortName, std::string strNickName);

    std::int32_t m_nPortKind;  // 0 network printer, 1 USB printer
    std::string m_strLongModelName;
    std::string m_strNickName;     // may be empty
    std::string m_strUSBPortName;  // empty for a network printer
    std::uint32_t m_dwIPAddress;   // IPv4 address in host byte order; 0 for a USB printer
};

// The records of the device list, in the order they were added. The list owns them: they live as
// long as the list, at stable addresses, so that others may point into it.
class CPortInfoList {
public:
    CPortInfoList() = default;
    CPortInfoList(const CPortInfoList&) = delete;
    CPortInfoList& operator=(const CPortInfoList&) = delete;
    CPortInfoList(CPortInfoList&&) = default;
    CPortInfoList& operator=(CPortInfoList&&) = default;

    // Takes the record over; returns its index.
    std::size_t Add(std::unique_ptr<CPortInfo> pInfo);
    std::size_t GetSize() const { return m_records.size(); }
    bool IsEmpty() const { return m_records.empty(); }
    // The record at `index` (below GetSize()).
    CPortInfo* GetAt(std::size_t index) const { return m_records[index].get(); }
    // Destroys every record.
    void RemoveAll() { m_records.clear(); }

private:
    std::vector<std::unique_ptr<CPortInfo>> m_records;
};
