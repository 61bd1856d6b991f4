#pragma once
// USB printer-class devices in memory, for the tests of the USB port: which devices are present
// (changed by the test between or during operations), what each answers, and a record of every
// open, write and close.
#include <algorithm>
#include <cerrno>
#include <deque>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "platform/usb_printer_devices.h"

struct SFakeUsbPrinter {
    SUsbPrinterDevice m_device;
    bool m_bOpenable = true;
    // The device ID as the driver hands it over; nullopt makes the request fail (EIO).
    std::optional<std::string> m_deviceId = std::string("MFG:Vantor;MDL:QX-70;");
    // The most bytes one write takes.
    std::size_t m_nMaxTake = std::numeric_limits<std::size_t>::max();
};

// One scripted write outcome: `m_nError` fails the write with that errno, else it takes at most
// `m_nTake` bytes.
struct SFakeUsbWrite {
    std::size_t m_nTake = 0;
    int m_nError = 0;
};

// One open of a device, as the fake saw it.
struct SFakeUsbSession {
    std::string m_strNode;
    std::vector<std::size_t> m_offered;  // the count of every write call
    std::vector<std::uint8_t> m_data;    // the bytes the device took
    bool m_bClosed = false;
};

inline SUsbPrinterDevice FakeUsbDevice(std::string node, std::uint16_t vendor, std::uint16_t product,
                                       std::string serial = "QX70SN0001")
{
    return {std::move(node), vendor, product, std::move(serial)};
}

class CFakeUsbPrinterDevices : public IUsbPrinterDevices {
public:
    // Present now, in the order Enumerate gives them.
    std::vector<SFakeUsbPrinter> m_printers;
    // Outcomes of the next write calls, one each, before the printers' own behaviour.
    std::deque<SFakeUsbWrite> m_writeScript;
    // Called after every write with the fake, to unplug a device in the middle of a send.
    std::function<void(CFakeUsbPrinterDevices&)> m_onWrite;

    std::vector<SFakeUsbSession> m_sessions;
    int m_nEnumerations = 0;
    int m_nFailedOpens = 0;

    std::vector<SUsbPrinterDevice> Enumerate() override
    {
        ++m_nEnumerations;
        std::vector<SUsbPrinterDevice> devices;
        for (const auto& printer : m_printers)
            devices.push_back(printer.m_device);
        return devices;
    }

    UsbHandle Open(const SUsbPrinterDevice& device, int* error = nullptr) override
    {
        const SFakeUsbPrinter* printer = Find(device.m_strNode);
        if (printer == nullptr || !printer->m_bOpenable) {
            ++m_nFailedOpens;
            if (error != nullptr)
                *error = printer == nullptr ? ENOENT : EACCES;
            return kNoUsbHandle;
        }
        m_sessions.push_back({device.m_strNode, {}, {}, false});
        return static_cast<UsbHandle>(m_sessions.size() - 1);
    }

    SUsbIoResult ReadDeviceId(UsbHandle handle, std::uint8_t* buffer, std::size_t capacity) override
    {
        const SFakeUsbPrinter* printer = Live(handle);
        if (printer == nullptr)
            return SUsbIoResult::Failed(ENODEV, "ioctl");
        if (!printer->m_deviceId)
            return SUsbIoResult::Failed(EIO, "ioctl");
        const std::size_t count = std::min(printer->m_deviceId->size(), capacity);
        std::copy_n(printer->m_deviceId->begin(), count, buffer);
        return SUsbIoResult::Done(count);
    }

    SUsbIoResult Write(UsbHandle handle, const std::uint8_t* data, std::size_t count) override
    {
        const SFakeUsbPrinter* printer = Live(handle);
        if (printer == nullptr)
            return SUsbIoResult::Failed(ENODEV, "write");
        SFakeUsbSession& session = m_sessions[static_cast<std::size_t>(handle)];
        session.m_offered.push_back(count);
        std::size_t take = std::min(count, printer->m_nMaxTake);
        if (!m_writeScript.empty()) {
            SFakeUsbWrite step = m_writeScript.front();
            m_writeScript.pop_front();
            if (step.m_nError != 0)
                return SUsbIoResult::Failed(step.m_nError, "write");
            take = std::min(take, step.m_nTake);
        }
        session.m_data.insert(session.m_data.end(), data, data + take);
        if (m_onWrite)
            m_onWrite(*this);
        return SUsbIoResult::Done(take);
    }

    void Close(UsbHandle handle) override
    {
        if (handle >= 0 && static_cast<std::size_t>(handle) < m_sessions.size())
            m_sessions[static_cast<std::size_t>(handle)].m_bClosed = true;
    }

    // Opens not yet closed.
    int OpenHandles() const
    {
        return static_cast<int>(
            std::count_if(m_sessions.begin(), m_sessions.end(), [](const SFakeUsbSession& s) { return !s.m_bClosed; }));
    }
    // The sessions that took at least one byte, in order.
    std::vector<SFakeUsbSession> SessionsWithData() const
    {
        std::vector<SFakeUsbSession> sessions;
        for (const auto& session : m_sessions)
            if (!session.m_data.empty())
                sessions.push_back(session);
        return sessions;
    }
    void Unplug(const std::string& node)
    {
        std::erase_if(m_printers, [&](const SFakeUsbPrinter& p) { return p.m_device.m_strNode == node; });
    }

private:
    const SFakeUsbPrinter* Find(const std::string& node) const
    {
        for (const auto& printer : m_printers)
            if (printer.m_device.m_strNode == node)
                return &printer;
        return nullptr;
    }
    // The printer behind an open handle, or null when the handle is closed or its device is gone.
    const SFakeUsbPrinter* Live(UsbHandle handle) const
    {
        if (handle < 0 || static_cast<std::size_t>(handle) >= m_sessions.size())
            return nullptr;
        const SFakeUsbSession& session = m_sessions[static_cast<std::size_t>(handle)];
        return session.m_bClosed ? nullptr : Find(session.m_strNode);
    }
};
