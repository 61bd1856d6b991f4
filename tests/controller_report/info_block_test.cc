/*
 * Checks that a 56-byte printer block is converted to host order on a full read, taken only in
 * part on a short one, and read back through accessors for flag bits and unit words. CBlockBytes
 * lays out the input in a chosen byte order, and CPrinterInfoBlock::Update takes it with the
 * matching swap argument. The InfoBlock tests run once for each byte order, while the accessor
 * tests pass unswapped blocks because they are about bit positions. The slot test at the end calls
 * accessors by their place in the virtual table.
 */
#include "controller/report/printer_info_block.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <vector>

namespace {

// A 56-byte block in the printer's order: big-endian fields when the byte order is swapped (on a
// little-endian host), little-endian otherwise.
class CBlockBytes {
public:
    explicit CBlockBytes(bool bBigEndian) : m_bBigEndian(bBigEndian) {}
    CBlockBytes& Put32(std::size_t offset, std::uint32_t value)
    {
        // The byte value >> (8 * i) goes to offset + i in little-endian order and to offset + 3 -
        // i in big-endian order, so 0x11223344 is stored as 11 22 33 44 when m_bBigEndian is set.
        for (int i = 0; i < 4; ++i)
            m_bytes[offset + static_cast<std::size_t>(m_bBigEndian ? 3 - i : i)] =
                static_cast<std::uint8_t>(value >> (8 * i));
        return *this;
    }
    CBlockBytes& Put16(std::size_t offset, std::uint16_t value)
    {
        m_bytes[offset + (m_bBigEndian ? 1 : 0)] = static_cast<std::uint8_t>(value);
        m_bytes[offset + (m_bBigEndian ? 0 : 1)] = static_cast<std::uint8_t>(value >> 8);
        return *this;
    }
    CBlockBytes& Put8(std::size_t offset, std::uint8_t value)
    {
        m_bytes[offset] = value;
        return *this;
    }
    // The spans from First and All point into m_bytes, so they are valid only while this object
    // lives. Neither the count here nor the offsets of the Put methods are checked against the 56
    // bytes.
    std::span<const std::uint8_t> First(std::size_t count) const { return {m_bytes.data(), count}; }
    std::span<const std::uint8_t> All() const { return m_bytes; }

private:
    bool m_bBigEndian;
    std::vector<std::uint8_t> m_bytes = std::vector<std::uint8_t>(56, 0);
};

// Gives the fields values that show a wrong place or byte order: five 32-bit numbers from offset
// 0, sixteen words from 20, one more word at 52 and single bytes at 54 and 55. Word 3 is 0x3043,
// which neither swapped nor misplaced can pass for another word.
CBlockBytes Sample(bool bBigEndian)
{
    CBlockBytes b(bBigEndian);
    b.Put32(0, 0x11223344).Put32(4, 0x55667788).Put32(8, 0x99AABBCC).Put32(12, 0xDDEEFF01).Put32(16, 0x00000A5A);
    for (std::uint16_t i = 0; i < 16; ++i)
        b.Put16(20 + 2 * i, static_cast<std::uint16_t>(0x1000 * (i % 16) + 0x40 + i));
    b.Put16(52, 0xBEEF).Put8(54, 0x12).Put8(55, 0x34);
    return b;
}

class InfoBlock : public testing::TestWithParam<bool> {
protected:
    // A skip in SetUp keeps the test body from running, so the InfoBlock tests need no check of
    // their own.
    void SetUp() override
    {
        if constexpr (std::endian::native != std::endian::little)
            GTEST_SKIP() << "the fixture is written for a little-endian host";
    }
};

INSTANTIATE_TEST_SUITE_P(ByteOrder, InfoBlock, testing::Values(false, true),
                         [](const auto& p) { return p.param ? "Swapped" : "Host"; });

TEST_P(InfoBlock, FullReadConvertsEveryField)
{
    CPrinterInfoBlock block;
    // The temporary from Sample lives until the end of this statement, long enough for Update to
    // read the span. The checks below run after it is gone, so the block must hold its own copy of
    // the bytes.
    EXPECT_TRUE(block.Update(Sample(GetParam()).All(), GetParam()));
    EXPECT_EQ(block.GetValue0(), 0x11223344u);
    EXPECT_EQ(block.GetFlagWord(), 0x00000A5Au);
    EXPECT_EQ(block.GetValue52(), 0xBEEF);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(block.GetUnitWord(i), 0x1000 * i + 0x40 + i) << i;
    std::uint32_t second = 0, third = 0;
    // Bytes() shows the block after conversion, so copying four bytes into a host integer must
    // give the value directly. memcpy does this without any demand on alignment.
    std::memcpy(&second, block.Bytes().data() + 4, 4);
    std::memcpy(&third, block.Bytes().data() + 8, 4);
    EXPECT_EQ(second, 0x55667788u);
    EXPECT_EQ(third, 0x99AABBCCu);
    EXPECT_EQ(block.Bytes()[54], 0x12);  // not converted
    EXPECT_EQ(block.Bytes()[55], 0x34);
}

// With fewer than 56 bytes, Update takes the first 8 if they are all there and nothing otherwise.
// It returns false in both cases, so the result alone does not tell a caller whether the block
// changed.
TEST_P(InfoBlock, ShortReadTakesOnlyTheFirstEightBytes)
{
    const bool s = GetParam();
    CPrinterInfoBlock block;
    ASSERT_TRUE(block.Update(Sample(s).All(), s));
    CBlockBytes next(s);
    next.Put32(0, 0xCAFEF00D).Put32(4, 1).Put32(16, 0xFFFFFFFF).Put16(20, 0xFFFF);
    // 20 bytes include the whole flag word at 16 to 19, yet the old 0x0A5A must stay; 55 is one
    // byte short of a full block. Working on a copy gives each count the same starting state.
    for (std::size_t count : {8u, 20u, 55u}) {
        SCOPED_TRACE(count);
        CPrinterInfoBlock copy = block;
        EXPECT_FALSE(copy.Update(next.First(count), s));
        EXPECT_EQ(copy.GetValue0(), 0xCAFEF00Du);
        EXPECT_EQ(copy.GetFlagWord(), 0x00000A5Au);
        EXPECT_EQ(copy.GetUnitWord(0), 0x0040);
    }
    for (std::size_t count : {0u, 7u}) {
        SCOPED_TRACE(count);
        CPrinterInfoBlock copy = block;
        EXPECT_FALSE(copy.Update(next.First(count), s));
        EXPECT_EQ(copy.Bytes(), block.Bytes());
    }
}

TEST(InfoBlockAccessors, FlagBitsInSlotOrder)
{
    using Accessor = int (CPrinterInfoBlock::*)() const;
    const struct {
        int bit;
        Accessor get;
    } slots[] = {
        {11, &CPrinterInfoBlock::GetFlagBit11}, {10, &CPrinterInfoBlock::GetFlagBit10},
        {9, &CPrinterInfoBlock::GetFlagBit9},   {8, &CPrinterInfoBlock::GetFlagBit8},
        {7, &CPrinterInfoBlock::GetFlagBit7},   {5, &CPrinterInfoBlock::GetFlagBit5},
        {4, &CPrinterInfoBlock::GetFlagBit4},   {3, &CPrinterInfoBlock::GetFlagBit3},
        {1, &CPrinterInfoBlock::GetFlagBit1},   {0, &CPrinterInfoBlock::GetFlagBit0},
    };
    // Each of the 32 bits is set alone and all the listed accessors are read: only the one for
    // that bit may give 1. Bits without an entry in the table, namely 2, 6 and 12 to 31, must
    // leave them all at 0.
    for (int set = 0; set < 32; ++set) {
        SCOPED_TRACE(set);
        CBlockBytes bytes(false);
        bytes.Put32(16, 1u << set);
        CPrinterInfoBlock block;
        block.Update(bytes.All(), false);
        for (const auto& slot : slots)
            EXPECT_EQ((block.*slot.get)(), slot.bit == set ? 1 : 0) << "bit " << slot.bit;
    }
}

// Bits 15, 13 and 11 are reported inverted, so an all-zero word gives 1 for these three. The level
// is the low 7 bits: 0x00FF gives 0x7F, and 0xFF80 gives 0 because bit 7 is not part of it.
TEST(InfoBlockAccessors, UnitWordBits)
{
    struct SCase {
        std::uint16_t word;
        int bit15Clear, bit14, bit13Clear, bit12, bit11Clear, level;
    } cases[] = {
        {0x0000, 1, 0, 1, 0, 1, 0},    {0x8000, 0, 0, 1, 0, 1, 0}, {0x4000, 1, 1, 1, 0, 1, 0},
        {0x2000, 1, 0, 0, 0, 1, 0},    {0x1000, 1, 0, 1, 1, 1, 0}, {0x0800, 1, 0, 1, 0, 0, 0},
        {0x00FF, 1, 0, 1, 0, 1, 0x7F}, {0xFF80, 0, 1, 0, 1, 0, 0}, {0x0055, 1, 0, 1, 0, 1, 0x55},
    };
    // The first, a middle and the last unit, whose words start at offsets 20, 28 and 50.
    for (int unit : {0, 4, 15}) {
        for (const SCase& c : cases) {
            SCOPED_TRACE(testing::Message() << "unit " << unit << " word " << c.word);
            CBlockBytes bytes(false);
            bytes.Put16(20 + 2 * static_cast<std::size_t>(unit), c.word);
            CPrinterInfoBlock block;
            block.Update(bytes.All(), false);
            EXPECT_EQ(block.GetUnitWord(unit), c.word);
            EXPECT_EQ(block.IsUnitBit15Clear(unit), c.bit15Clear);
            EXPECT_EQ(block.GetUnitBit14(unit), c.bit14);
            EXPECT_EQ(block.IsUnitBit13Clear(unit), c.bit13Clear);
            EXPECT_EQ(block.GetUnitBit12(unit), c.bit12);
            EXPECT_EQ(block.IsUnitBit11Clear(unit), c.bit11Clear);
            EXPECT_EQ(block.GetUnitLevel(unit), c.level);
        }
    }
}

TEST(InfoBlockAccessors, UnitIndexOutsideTheBlockReadsZero)
{
    CBlockBytes bytes(false);
    // Puts all ones on both sides of the unit words: without a range check, index 16 would read
    // offset 52 and index -1 offset 18. An index out of range must act as a zero word, which is
    // why the inverted bit 15 reads 1.
    bytes.Put16(52, 0xFFFF).Put32(16, 0xFFFFFFFF);
    CPrinterInfoBlock block;
    block.Update(bytes.All(), false);
    for (int unit : {-1, 16, 1000}) {
        EXPECT_EQ(block.GetUnitWord(unit), 0) << unit;
        EXPECT_EQ(block.GetUnitLevel(unit), 0) << unit;
        EXPECT_EQ(block.IsUnitBit15Clear(unit), 1) << unit;
    }
}

// Other modules call the accessors through the virtual table: slot i is the i-th entry.
TEST(InfoBlockAccessors, VirtualTableSlotOrder)
{
    CBlockBytes bytes(false);
    bytes.Put32(0, 0x01020304).Put32(16, 0x00000800).Put16(20 + 2 * 3, 0x0033).Put16(52, 0x5253);
    CPrinterInfoBlock block;
    block.Update(bytes.All(), false);
    // Takes the table pointer from the start of the object and calls the entries with the object
    // as an ordinary first argument. This rests on the compiler's ABI, not on the C++ language.
    // Adding or moving a virtual method ahead of these slots shifts the numbers and breaks callers
    // that use them.
    void** table = *reinterpret_cast<void***>(&block);
    using NoArgument32 = std::uint32_t (*)(const CPrinterInfoBlock*);
    using NoArgument16 = std::uint16_t (*)(const CPrinterInfoBlock*);
    using NoArgumentInt = int (*)(const CPrinterInfoBlock*);
    using UnitInt = int (*)(const CPrinterInfoBlock*, int);
    using Unit16 = std::uint16_t (*)(const CPrinterInfoBlock*, int);
    EXPECT_EQ(reinterpret_cast<NoArgument32>(table[0])(&block), 0x01020304u);
    EXPECT_EQ(reinterpret_cast<NoArgument32>(table[1])(&block), 0x800u);
    EXPECT_EQ(reinterpret_cast<Unit16>(table[2])(&block, 3), 0x33);
    EXPECT_EQ(reinterpret_cast<NoArgument16>(table[3])(&block), 0x5253);
    EXPECT_EQ(reinterpret_cast<NoArgumentInt>(table[4])(&block), 1);  // flag bit 11
    EXPECT_EQ(reinterpret_cast<NoArgumentInt>(table[5])(&block), 0);
    EXPECT_EQ(reinterpret_cast<UnitInt>(table[19])(&block, 3), 0x33);
    EXPECT_EQ(reinterpret_cast<UnitInt>(table[18])(&block, 3), 1);
}

}  // namespace
