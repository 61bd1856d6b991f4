#pragma once
// Item fixtures for the report tests, and a way to write a report's expected bytes section by
// section in reading order (independent of the layouts' offset tables).
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "controller/report/item.h"

namespace report_test {

using Bytes = std::vector<std::uint8_t>;

// The data of a fixture item: every byte differs from its neighbours and between items.
inline Bytes PatternData(std::uint16_t id, std::size_t length)
{
    Bytes data(length);
    for (std::size_t j = 0; j < length; ++j)
        data[j] = static_cast<std::uint8_t>(id * 7u + (id >> 8) + j * 13u + 1u);
    return data;
}

// Expected report bytes, written in reading order.
class CExpected {
public:
    // Opens a section: the tag, a colon and the length byte; Close adds the semicolon.
    CExpected& Open(const std::string& tag, std::uint8_t length)
    {
        m_bytes.insert(m_bytes.end(), tag.begin(), tag.end());
        m_bytes.push_back(':');
        m_bytes.push_back(length);
        return *this;
    }
    CExpected& Close()
    {
        m_bytes.push_back(';');
        return *this;
    }
    CExpected& Add(const Bytes& bytes)
    {
        m_bytes.insert(m_bytes.end(), bytes.begin(), bytes.end());
        return *this;
    }
    CExpected& Add(std::initializer_list<std::uint8_t> bytes)
    {
        m_bytes.insert(m_bytes.end(), bytes.begin(), bytes.end());
        return *this;
    }
    const Bytes& Get() const { return m_bytes; }

private:
    Bytes m_bytes;
};

}  // namespace report_test
