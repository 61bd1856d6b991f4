#pragma once
// The printer's 56-byte information block (vendor read 0x100): counters, a flag word and one
// status word per unit, with accessors for the bits that callers test. Callers in other modules
// call the accessors through the object's virtual table, so their order is fixed.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

// Layout, in host order once converted:
//   0  two 32-bit values     8  two 32-bit values     16  flag word (32-bit)
//   20 sixteen 16-bit unit words (words 0 to 4: cartridge slots 1 to 5)
//   52 16-bit value          54 two bytes, never converted
class CPrinterInfoBlock final {
public:
    static constexpr std::size_t kSize = 56;
    static constexpr int kUnitCount = 16;

    CPrinterInfoBlock() = default;

    // Slot 0: the 32-bit value at offset 0.
    virtual std::uint32_t GetValue0() const;
    // Slot 1: the flag word.
    virtual std::uint32_t GetFlagWord() const;
    // Slot 2: unit word i; 0 for an index outside 0 to 15.
    virtual std::uint16_t GetUnitWord(int unit) const;
    // Slot 3: the 16-bit value at offset 52.
    virtual std::uint16_t GetValue52() const;
    // Slots 4 to 13: single bits of the flag word, as 0 or 1.
    virtual int GetFlagBit11() const;
    virtual int GetFlagBit10() const;
    virtual int GetFlagBit9() const;
    virtual int GetFlagBit8() const;
    virtual int GetFlagBit7() const;
    virtual int GetFlagBit5() const;
    virtual int GetFlagBit4() const;
    virtual int GetFlagBit3() const;
    virtual int GetFlagBit1() const;
    virtual int GetFlagBit0() const;
    // Slots 14 to 19: bits of unit word i, as 0 or 1 (an index outside 0 to 15 reads a word of 0).
    virtual int IsUnitBit15Clear(int unit) const;
    virtual int GetUnitBit14(int unit) const;
    virtual int IsUnitBit13Clear(int unit) const;
    virtual int GetUnitBit12(int unit) const;
    virtual int IsUnitBit11Clear(int unit) const;
    // Slot 19: bits 0 to 6 of unit word i.
    virtual int GetUnitLevel(int unit) const;

    // Takes the bytes of one read, in the printer's order. At least 8 bytes: the two values at
    // offset 0 are replaced, converted to host order. All 56: every field is replaced and
    // converted (bytes 54 and 55 copied as they are). Whatever a shorter read leaves out keeps its
    // previous contents; bytes 8 on of a short read are not taken, so the record never mixes
    // unconverted fields with converted ones. True when exactly 56 bytes arrived.
    bool Update(std::span<const std::uint8_t> arrived, bool bSwapBytes);

    // The 56 bytes, fields in host order.
    const std::array<std::uint8_t, kSize>& Bytes() const { return m_bytes; }

private:
    std::uint32_t Value32(std::size_t offset) const;
    std::uint16_t Value16(std::size_t offset) const;
    int FlagBit(int bit) const;
    int UnitBit(int unit, int bit) const;

    std::array<std::uint8_t, kSize> m_bytes{};
};
