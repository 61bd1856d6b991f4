/*
 * Keeps the printer's information record as bytes already in host order and picks values and
 * single bits out of it. Update converts each multi-byte field once, on arrival, so the getters
 * copy a field out and never swap. The flag accessors share FlagBit and the unit accessors end in
 * GetUnitWord, which holds the one index check.
 */
#include "controller/report/printer_info_block.h"

#include <cstring>

#include "controller/report/item.h"

namespace {

constexpr std::size_t kFirstValuesSize = 8;
constexpr std::size_t kFlagWordOffset = 16;
constexpr std::size_t kUnitWordsOffset = 20;
constexpr std::size_t kValue52Offset = 52;

}  // namespace

std::uint32_t CPrinterInfoBlock::Value32(std::size_t offset) const
{
    // Copying the bytes avoids a misaligned or aliased read; there is no range check, so offset +
    // 4 must stay within the record.
    std::uint32_t value;
    std::memcpy(&value, m_bytes.data() + offset, sizeof value);
    return value;
}

std::uint16_t CPrinterInfoBlock::Value16(std::size_t offset) const
{
    std::uint16_t value;
    std::memcpy(&value, m_bytes.data() + offset, sizeof value);
    return value;
}

int CPrinterInfoBlock::FlagBit(int bit) const
{
    return static_cast<int>((GetFlagWord() >> bit) & 1u);
}

int CPrinterInfoBlock::UnitBit(int unit, int bit) const
{
    // The 16-bit word widens to int without a sign, so bit 15 comes out as 1 and not as -1.
    return (GetUnitWord(unit) >> bit) & 1;
}

std::uint32_t CPrinterInfoBlock::GetValue0() const
{
    return Value32(0);
}
std::uint32_t CPrinterInfoBlock::GetFlagWord() const
{
    return Value32(kFlagWordOffset);
}

std::uint16_t CPrinterInfoBlock::GetUnitWord(int unit) const
{
    if (unit < 0 || unit >= kUnitCount)
        return 0;
    return Value16(kUnitWordsOffset + 2 * static_cast<std::size_t>(unit));
}

std::uint16_t CPrinterInfoBlock::GetValue52() const
{
    return Value16(kValue52Offset);
}

int CPrinterInfoBlock::GetFlagBit11() const
{
    return FlagBit(11);
}
int CPrinterInfoBlock::GetFlagBit10() const
{
    return FlagBit(10);
}
int CPrinterInfoBlock::GetFlagBit9() const
{
    return FlagBit(9);
}
int CPrinterInfoBlock::GetFlagBit8() const
{
    return FlagBit(8);
}
int CPrinterInfoBlock::GetFlagBit7() const
{
    return FlagBit(7);
}
int CPrinterInfoBlock::GetFlagBit5() const
{
    return FlagBit(5);
}
int CPrinterInfoBlock::GetFlagBit4() const
{
    return FlagBit(4);
}
int CPrinterInfoBlock::GetFlagBit3() const
{
    return FlagBit(3);
}
int CPrinterInfoBlock::GetFlagBit1() const
{
    return FlagBit(1);
}
int CPrinterInfoBlock::GetFlagBit0() const
{
    return FlagBit(0);
}

int CPrinterInfoBlock::IsUnitBit15Clear(int unit) const
{
    // An index out of range yields a word of 0, so this answers 1 for it, as the other two Clear
    // accessors do.
    return 1 - UnitBit(unit, 15);
}
int CPrinterInfoBlock::GetUnitBit14(int unit) const
{
    return UnitBit(unit, 14);
}
int CPrinterInfoBlock::IsUnitBit13Clear(int unit) const
{
    return 1 - UnitBit(unit, 13);
}
int CPrinterInfoBlock::GetUnitBit12(int unit) const
{
    return UnitBit(unit, 12);
}
int CPrinterInfoBlock::IsUnitBit11Clear(int unit) const
{
    return 1 - UnitBit(unit, 11);
}
int CPrinterInfoBlock::GetUnitLevel(int unit) const
{
    // A unit word of 0x2064 gives 0x64, that is 100; the status bits above bit 6 are masked off.
    return GetUnitWord(unit) & 0x7F;
}

bool CPrinterInfoBlock::Update(std::span<const std::uint8_t> arrived, bool bSwapBytes)
{
    const std::uint8_t* p = arrived.data();
    if (arrived.size() >= kFirstValuesSize) {
        for (std::size_t offset = 0; offset < kFirstValuesSize; offset += 4) {
            const std::uint32_t value = PrinterToHost32(p + offset, bSwapBytes);
            std::memcpy(m_bytes.data() + offset, &value, sizeof value);
        }
    }
    if (arrived.size() != kSize)
        return false;
    // Offsets 8, 12 and 16: two more values, then the flag word.
    for (std::size_t offset = kFirstValuesSize; offset < kUnitWordsOffset; offset += 4) {
        const std::uint32_t value = PrinterToHost32(p + offset, bSwapBytes);
        std::memcpy(m_bytes.data() + offset, &value, sizeof value);
    }
    // The bound is inclusive because the value at 52 follows the unit words directly, which makes
    // seventeen 16-bit conversions in one loop.
    for (std::size_t offset = kUnitWordsOffset; offset <= kValue52Offset; offset += 2) {
        const std::uint16_t value = PrinterToHost16(p + offset, bSwapBytes);
        std::memcpy(m_bytes.data() + offset, &value, sizeof value);
    }
    m_bytes[54] = p[54];
    m_bytes[55] = p[55];
    return true;
}
