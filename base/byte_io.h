#pragma once
// Small byte writer and reader for wire formats: big-endian numbers, byte runs, bounds checked.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

// Appends to a byte vector in wire order.
class CByteWriter {
public:
    explicit CByteWriter(std::vector<std::uint8_t>& out) : m_out(out) {}
    void u8(std::uint8_t value) { m_out.push_back(value); }
    void u16be(std::uint16_t value)
    {
        m_out.push_back(static_cast<std::uint8_t>(value >> 8));
        m_out.push_back(static_cast<std::uint8_t>(value));
    }
    void bytes(std::span<const std::uint8_t> run) { m_out.insert(m_out.end(), run.begin(), run.end()); }
    std::size_t Size() const { return m_out.size(); }

private:
    std::vector<std::uint8_t>& m_out;
};

// Reads a received byte run front to back. Every read checks what is left; a read that does not
// fit fails, consumes nothing and leaves its output as it was.
class CByteReader {
public:
    explicit CByteReader(std::span<const std::uint8_t> input) : m_input(input) {}
    bool u8(std::uint8_t& value)
    {
        if (Remaining() < 1)
            return false;
        value = m_input[m_nPos++];
        return true;
    }
    bool u16be(std::uint16_t& value)
    {
        if (Remaining() < 2)
            return false;
        value = static_cast<std::uint16_t>((m_input[m_nPos] << 8) | m_input[m_nPos + 1]);
        m_nPos += 2;
        return true;
    }
    bool bytes(std::size_t count, std::span<const std::uint8_t>& run)
    {
        if (Remaining() < count)
            return false;
        run = m_input.subspan(m_nPos, count);
        m_nPos += count;
        return true;
    }
    std::size_t Remaining() const { return m_input.size() - m_nPos; }
    bool AtEnd() const { return Remaining() == 0; }

private:
    std::span<const std::uint8_t> m_input;
    std::size_t m_nPos = 0;
};
