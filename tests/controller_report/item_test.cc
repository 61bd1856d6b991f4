/*
 * Checks how items are requested, decoded and looked up. A request is a count followed by ids, all
 * 16-bit numbers in the printer's order; a reply is a run of items, each with an id, a length and
 * its data. Only the numbers follow the swap argument, while data bytes are kept as they come.
 */
#include "controller/report/item.h"

#include <gtest/gtest.h>

namespace {

using Bytes = std::vector<std::uint8_t>;

class Items : public testing::Test {
protected:
    void SetUp() override
    {
        if constexpr (std::endian::native != std::endian::little)
            GTEST_SKIP() << "the bytes are written for a little-endian host";
    }
};

TEST_F(Items, RequestIsCountThenIdsInPrinterOrder)
{
    const std::uint16_t ids[] = {0x30F, 0x61A1};
    EXPECT_EQ(EncodeItemRequest(ids, false), (Bytes{0x02, 0x00, 0x0F, 0x03, 0xA1, 0x61}));
    EXPECT_EQ(EncodeItemRequest(ids, true), (Bytes{0x00, 0x02, 0x03, 0x0F, 0x61, 0xA1}));
}

TEST_F(Items, StreamDecodesHeadersAndDataAndStopsAtTheEnd)
{
    const Bytes reply = {0x01, 0x61, 0x00, 0x02, 0xAB, 0xCD,  // 0x0161, 2 bytes (big-endian)
                         0x0F, 0x03, 0x00, 0x00,              // 0x030F, no data
                         0x00, 0x10, 0x00, 0x01, 0x77,        // 0x0010, 1 byte
                         0x00};                               // tail
    std::vector<SItem> items;
    // 6 + 4 + 5 bytes make 15. The tail is not counted, because decoding stops after the 3 items
    // that the caller says are due.
    ASSERT_EQ(DecodeItemStream(reply, 3, true, items), 15);
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].id, 0x0161);
    EXPECT_EQ(items[0].data, (Bytes{0xAB, 0xCD}));
    EXPECT_EQ(items[1].id, 0x0F03);
    EXPECT_TRUE(items[1].data.empty());
    EXPECT_EQ(items[2].id, 0x0010);
    EXPECT_EQ(items[2].data, (Bytes{0x77}));
    // A cut reply fails but may leave items in the vector; the third, whose data ends at byte 15,
    // must not be among them.
    for (std::size_t cut = 0; cut < 15; ++cut) {
        std::vector<SItem> partial;
        EXPECT_EQ(DecodeItemStream(std::span(reply).first(cut), 3, true, partial), -1) << cut;
        EXPECT_LE(partial.size(), 2u);
    }
    const Bytes hostReply = {0x01, 0x61, 0x02, 0x00, 0xAB, 0xCD};
    std::vector<SItem> host;
    ASSERT_EQ(DecodeItemStream(hostReply, 1, false, host), 6);
    EXPECT_EQ(host[0].id, 0x6101);
    EXPECT_EQ(host[0].data, (Bytes{0xAB, 0xCD}));
}

// A repeated id gives its first data, and an absent one gives null, which callers must check for.
TEST_F(Items, FirstItemOfAnIdCounts)
{
    const std::vector<SItem> items = {{1, {0x10}}, {2, {0x20}}, {1, {0x30}}};
    EXPECT_EQ(FindItem(items, 1)->data, Bytes{0x10});
    EXPECT_EQ(FindItem(items, 2)->data, Bytes{0x20});
    EXPECT_EQ(FindItem(items, 3), nullptr);
}

}  // namespace
