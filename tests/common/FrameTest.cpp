// Frame body reading and writing, and the ItemRecord writer.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "common/Frame.h"
#include "common/Protocol.h"
#include "common/Utilities.h"

using proto::FrameReader;
using proto::FrameWriter;
using Bytes = std::vector<uint8_t>;

namespace {

// Checks the bytes that the frame code writes and how its reader treats good and broken input. Le
// turns words into little-endian bytes, so Le({20}) is 14 00 00 00, and Cat adds raw bytes behind
// them; the expected data is thus built without the code under test. The writer is compared with
// these bytes first, then the reader gets written and hand-made frames, and a read that fails must
// leave it failed for good. AppendItem is tested on a fixed buffer, on a growing vector and
// through FrameWriter.
Bytes Le(std::initializer_list<uint32_t> words) {
    Bytes out;
    for (uint32_t w : words)
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(w >> (8 * i)));
    return out;
}

// Takes a by value, so it can be extended and returned while the caller's own bytes stay as they
// were.
Bytes Cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

}  // namespace

TEST(FrameWords, LittleEndian) {
    uint8_t buf[4];
    // The four bytes of this value all differ, so a wrong byte order cannot pass.
    proto::PutWord(buf, 0xC0040018u);
    EXPECT_EQ(buf[0], 0x18);
    EXPECT_EQ(buf[1], 0x00);
    EXPECT_EQ(buf[2], 0x04);
    EXPECT_EQ(buf[3], 0xC0);
    EXPECT_EQ(proto::GetWord(buf), 0xC0040018u);
}

TEST(FrameHeader, WriteAndParse) {
    proto::FrameHeader h;
    h.command = proto::CMD_POLL | proto::REPLY_FLAG;
    h.frameSize = 20;
    h.transactionId = 0xFFFFFFFFu;
    // The cast keeps the bits of the result code, which come out as 0xC0040019 below.
    h.userOrResult = static_cast<uint32_t>(proto::RC_FRAME_SHORT);
    uint8_t buf[16];
    h.Write(buf);
    EXPECT_EQ(Bytes(buf, buf + 16), Le({0x8033, 20, 0xFFFFFFFFu, 0xC0040019u}));
    proto::FrameHeader back = proto::FrameHeader::Parse(buf);
    EXPECT_EQ(back.command, 0x8033u);
    EXPECT_EQ(back.frameSize, 20u);
    EXPECT_EQ(back.transactionId, 0xFFFFFFFFu);
    EXPECT_EQ(back.userOrResult, 0xC0040019u);
}

// The length word counts the text with its NUL, rounded up to a multiple of 4. "abc" needs 4 bytes
// and gets 4; "abcd" needs 5 and gets 8, the rest being zeros.
TEST(FrameWriter, PackedStringLayout) {
    struct Case {
        const char* text;
        Bytes expected;
    };
    const Case cases[] = {
        {"", Cat(Le({4}), {0, 0, 0, 0})},
        {"ab", Cat(Le({4}), {'a', 'b', 0, 0})},
        {"abc", Cat(Le({4}), {'a', 'b', 'c', 0})},
        {"abcd", Cat(Le({8}), {'a', 'b', 'c', 'd', 0, 0, 0, 0})},
        {"abcdefg", Cat(Le({8}), {'a', 'b', 'c', 'd', 'e', 'f', 'g', 0})},
    };
    for (const Case& c : cases) {
        FrameWriter w;
        w.PackedString(c.text);
        EXPECT_EQ(w.Buffer(), c.expected) << "text \"" << c.text << "\"";
    }
    FrameWriter absent;
    absent.AbsentString();
    // The same bytes as for an empty text, so a reader cannot tell an absent string from an empty
    // one.
    EXPECT_EQ(absent.Buffer(), Cat(Le({4}), {0, 0, 0, 0}));
}

TEST(FrameReader, ReadsWhatTheWriterWrote) {
    FrameWriter w;
    w.Word(7);
    w.PackedString("ab");
    w.PackedString("abcd");
    w.AbsentString();
    w.Int(-2);
    const Bytes& b = w.Buffer();
    FrameReader r(b.data(), b.size());
    // Fields carry no marks of their own, so they have to be read in the order in which they were
    // written.
    EXPECT_EQ(r.Word(), 7u);
    EXPECT_EQ(r.PackedString(), "ab");
    EXPECT_EQ(r.PackedString(), "abcd");
    EXPECT_EQ(r.PackedString(), "");
    EXPECT_EQ(r.Int(), -2);
    EXPECT_TRUE(r.Ok());
    EXPECT_EQ(r.Remaining(), 0u);
}

TEST(FrameReader, PackedStringTextEndsAtFirstNulOrAtL) {
    // L = 8 with a NUL in the middle: the text stops there, the reader steps 8.
    Bytes b = Cat(Cat(Le({8}), {'x', 0, 'y', 'z', 0, 0, 0, 0}), Le({99}));
    FrameReader r(b.data(), b.size());
    EXPECT_EQ(r.PackedString(), "x");
    // Finding 99 shows that the reader moved on by the full 8 bytes and not just past the NUL.
    EXPECT_EQ(r.Word(), 99u);
    // No NUL inside L: the text is all L bytes, nothing beyond is read.
    Bytes full = Cat(Le({4}), {'a', 'b', 'c', 'd'});
    FrameReader r2(full.data(), full.size());
    EXPECT_EQ(r2.PackedString(), "abcd");
    EXPECT_TRUE(r2.Ok());
}

TEST(FrameReader, RefusesBadPackedStringLengths) {
    struct Case {
        const char* what;
        Bytes data;
    };
    const Case cases[] = {
        {"L = 0", Cat(Le({0}), {0, 0, 0, 0})},
        {"L not a multiple of 4", Cat(Le({6}), {'a', 'b', 0, 0, 0, 0, 0, 0})},
        {"L past the end", Cat(Le({8}), {'a', 'b', 'c', 0})},
        {"L huge", Cat(Le({0xFFFFFFFCu}), {'a', 'b', 'c', 0})},
        {"L cut short", {4, 0}},
        {"nothing at all", {}},
    };
    // 0xFFFFFFFC is a multiple of 4, so it has to be caught by the comparison with the bytes left.
    // Added to a 32-bit position it would wrap round to a small number.
    for (const Case& c : cases) {
        FrameReader r(c.data.data(), c.data.size());
        EXPECT_EQ(r.PackedString(), "") << c.what;
        EXPECT_FALSE(r.Ok()) << c.what;
        // A failure also drops whatever was left, so a loop that runs while bytes remain comes to
        // an end.
        EXPECT_EQ(r.Remaining(), 0u) << c.what;
        // Once failed, every further read fails and yields zeros.
        EXPECT_EQ(r.Word(), 0u) << c.what;
        EXPECT_FALSE(r.Ok()) << c.what;
    }
}

TEST(FrameReader, OverReadsFailAndYieldZeros) {
    Bytes b = {1, 2, 3, 4, 5, 6, 7};
    FrameReader r(b.data(), b.size());
    EXPECT_EQ(r.Word(), 0x04030201u);
    EXPECT_EQ(r.Word(), 0u);  // only three bytes left
    EXPECT_FALSE(r.Ok());

    FrameReader r2(b.data(), b.size());
    uint8_t out[8];
    // Filled with a value other than zero, so the check below proves that the refused read cleared
    // the output.
    std::memset(out, 0xAA, sizeof out);
    EXPECT_FALSE(r2.Bytes(out, 8));
    for (uint8_t x : out) EXPECT_EQ(x, 0);
    EXPECT_FALSE(r2.Ok());

    FrameReader r3(b.data(), b.size());
    // Skipping exactly to the end is allowed; one byte more is not.
    EXPECT_TRUE(r3.Skip(7));
    EXPECT_FALSE(r3.Skip(1));
    EXPECT_FALSE(r3.Ok());

    // An offset beyond the data fails at once.
    FrameReader r4(b.data(), b.size(), 8);
    EXPECT_FALSE(r4.Ok());
    EXPECT_EQ(r4.Remaining(), 0u);

    // Starting at an offset inside the data.
    FrameReader r5(b.data(), b.size(), 3);
    // Offset 3 leaves the bytes 4, 5, 6, 7, so the word is read from an address that need not be
    // aligned.
    EXPECT_EQ(r5.Word(), 0x07060504u);
    EXPECT_TRUE(r5.Ok());
}

TEST(FrameReader, ItemLengthIsCheckedAgainstTheFrame) {
    // An item is four words, id, type, flag and data length, followed by the data.
    Bytes good = Cat(Le({26, proto::ITEM_STRING, 0, 4}), {'a', 'b', 0, 0});
    FrameReader r(good.data(), good.size());
    // flag starts at 1 so that the 0 expected below has to come from the frame.
    uint32_t id = 0, type = 0, flag = 1;
    std::string data;
    EXPECT_TRUE(r.Item(id, type, flag, data));
    EXPECT_EQ(id, 26u);
    EXPECT_EQ(type, uint32_t(proto::ITEM_STRING));
    EXPECT_EQ(flag, 0u);
    // The length is passed explicitly because the data keeps its padding NULs; a plain "ab" would
    // compare as two characters.
    EXPECT_EQ(data, std::string("ab\0\0", 4));

    // Announces 5 bytes of data where 4 are left.
    Bytes past = Cat(Le({26, proto::ITEM_STRING, 0, 5}), {'a', 'b', 0, 0});
    FrameReader r2(past.data(), past.size());
    EXPECT_FALSE(r2.Item(id, type, flag, data));
    EXPECT_FALSE(r2.Ok());
    // The data of the good item above must not survive the failed read.
    EXPECT_TRUE(data.empty());

    Bytes cut = Le({26, proto::ITEM_STRING, 0});
    FrameReader r3(cut.data(), cut.size());
    EXPECT_FALSE(r3.Item(id, type, flag, data));
}

TEST(AppendItem, ShortDataIsRaisedToFourAndZeroFilled) {
    // A buffer form on a prefilled buffer: the item lands at the position,
    // the caller's length becomes 4, and the next position is 20 further.
    std::vector<uint8_t> buf(64, 0xEE);
    const char one = 'x';
    // The length goes in and out: AppendItem raises it to what it really stored.
    uint32_t length = 1;
    size_t next = AppendItem(buf.data(), buf.size(), 8, 28, proto::ITEM_STRING, 0, length, &one);
    // 8 for the position, 16 for the four words and 4 for the data make 28.
    EXPECT_EQ(next, 28u);
    EXPECT_EQ(length, 4u);
    Bytes expected = Cat(Le({28, proto::ITEM_STRING, 0, 4}), {'x', 0, 0, 0});
    EXPECT_EQ(Bytes(buf.begin() + 8, buf.begin() + 28), expected);
    EXPECT_EQ(buf[28], 0xEE);  // no padding after the data
    // The prefilled bytes on both sides of the item show that nothing outside it was written.
    EXPECT_EQ(buf[7], 0xEE);

    // Two-character string item (text and NUL = 3): length 4, next item 20 on.
    std::vector<uint8_t> out;
    uint32_t len3 = 3;
    AppendItem(out, 50, proto::ITEM_STRING, 0, len3, "ab");
    EXPECT_EQ(len3, 4u);
    // The vector form adds the item at the end of out and needs no position or capacity.
    EXPECT_EQ(out, Cat(Le({50, proto::ITEM_STRING, 0, 4}), {'a', 'b', 0, 0}));
}

TEST(AppendItem, LongDataIsCopiedWithoutPadding) {
    const char text[] = "hello";  // 6 bytes with the NUL
    FrameWriter w;
    w.Item(1, proto::ITEM_STRING, 0, text, sizeof text);
    w.Word(0xABCD);
    // The 6 bytes are not rounded up to 8 as a packed string would be, so the next word starts at
    // offset 22.
    Bytes expected = Cat(Cat(Le({1, proto::ITEM_STRING, 0, 6}), {'h', 'e', 'l', 'l', 'o', 0}), Le({0xABCD}));
    EXPECT_EQ(w.Buffer(), expected);

    // Read back: the item and the word after it.
    FrameReader r(w.Buffer().data(), w.Size());
    uint32_t id, type, flag;
    std::string data;
    // ASSERT, because the variables above have no value until Item succeeds.
    ASSERT_TRUE(r.Item(id, type, flag, data));
    EXPECT_EQ(data, std::string("hello", 6));
    EXPECT_EQ(r.Word(), 0xABCDu);
}

TEST(AppendItem, BufferFormRefusesWhatDoesNotFit) {
    std::vector<uint8_t> buf(19, 0xEE);  // one byte short of a 4-byte item
    uint32_t length = 2;
    // 16 + 4 bytes do not fit into 19. The result is then 0, and both the length and the buffer
    // stay untouched, so the raise to 4 must not show.
    EXPECT_EQ(AppendItem(buf.data(), buf.size(), 0, 1, proto::ITEM_INT, 0, length, "ab"), 0u);
    EXPECT_EQ(length, 2u);
    for (uint8_t x : buf) EXPECT_EQ(x, 0xEE);
    // Position beyond the capacity.
    EXPECT_EQ(AppendItem(buf.data(), buf.size(), 40, 1, proto::ITEM_INT, 0, length, "ab"), 0u);
    // A length that would wrap.
    uint32_t huge = 0xFFFFFFF8u;
    // 16 + 0xFFFFFFF8 wraps to 8 in 32 bits, which would seem to fit into the 19 bytes.
    EXPECT_EQ(AppendItem(buf.data(), buf.size(), 0, 1, proto::ITEM_BINARY, 0, huge, "ab"), 0u);
}

TEST(FrameWriter, PatchOnlyTouchesWrittenWords) {
    FrameWriter w;
    w.Zeros(16);
    // Patch takes a byte position and a value: position 4 is the second word. It overwrites in
    // place and leaves the size at 16.
    w.Patch(4, 16);
    w.Patch(13, 1);  // would run past the end: ignored
    EXPECT_EQ(w.Buffer(), Le({0, 16, 0, 0}));
}
