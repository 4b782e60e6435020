/*
 * Builds status replies byte by byte, feeds them to the cache and reads the outcome back through
 * the tree nodes, with no collector involved. Reply writes the frame, Tree joins a cache to a
 * small tree of two groups and three UPSs, and ItemsOf fetches what a node now reports. The first
 * tests use the cache alone, for its entries, their moves and its update requests. The later ones
 * need the tree, because a reply changes both the cached values and the texts of the nodes. Counts
 * and lengths inside a reply are written unchecked, so a test can make them wrong on purpose.
 */
#include "viewer/document/VitalDataCache.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/StatusBits.h"
#include "viewer/document/TreeNode.h"

namespace {

constexpr uint32_t G1 = 0x01000002;
constexpr uint32_t G2 = 0x01000003;
constexpr uint32_t U1 = 0x02000001;
constexpr uint32_t U2 = 0x02000002;
constexpr uint32_t U3 = 0x02000003;
// Used as the result code of a group that brings no UPS records; groups with data carry 0.
constexpr uint32_t kRcNoUps = 0xC004000D;
constexpr uint32_t kItemInt = 1;
constexpr uint32_t kItemFloat = 2;
constexpr uint32_t kItemString = 0x1001;

// A CMD_GET_UPS_DATA reply written word by word from the wire layout:
// header, three counters, zeros up to 44, the group count, then the groups.
class Reply {
public:
    // The first 48 bytes are reserved as zeros, so groups are appended from offset 48. Frame fills
    // in the header and the group count at 44 later, when they are known.
    Reply() : m_bytes(48, 0) {}
    void Word(uint32_t w) {
        // Lowest byte first, whatever the machine's own byte order: 0x8009 becomes 09 80 00 00.
        for (int i = 0; i < 4; ++i) m_bytes.push_back(static_cast<uint8_t>(w >> (8 * i)));
    }
    // Counts the group for the header, but upsCount is written as given. The caller has to follow
    // it with that many Ups calls, unless the mismatch is the point of the test.
    void Group(uint32_t id, uint32_t code, uint32_t upsCount) {
        Word(id);
        Word(code);
        Word(upsCount);
        ++m_groups;
    }
    // items must likewise match the number of Number, Float and Text calls that follow.
    void Ups(uint32_t id, uint32_t status, uint32_t pollTime, uint32_t items) {
        Word(id);
        Word(status);
        Word(pollTime);
        Word(items);
    }
    // A numeric item takes five words, 20 bytes: code, type, flag, the length 4 and the value.
    void Number(uint32_t code, uint32_t type, uint32_t value, uint32_t flag = 0) {
        Word(code);
        Word(type);
        Word(flag);
        Word(4);
        Word(value);
    }
    void Float(uint32_t code, float value) {
        uint32_t bits;
        // Copies the bit pattern. A cast would convert the number instead and turn 101.5 into 101.
        std::memcpy(&bits, &value, 4);
        Number(code, kItemFloat, bits);
    }
    void Text(uint32_t code, const std::string& text) {
        Word(code);
        Word(kItemString);
        Word(0);
        // Rounds up to a multiple of 4 and leaves room for at least one closing zero: 14
        // characters give 16, 6 give 8, 4 give 8, and an empty text still takes 4.
        const uint32_t length = static_cast<uint32_t>((text.size() + 4) & ~size_t{3});
        Word(length);
        m_bytes.insert(m_bytes.end(), text.begin(), text.end());
        m_bytes.resize(m_bytes.size() + (length - text.size()), 0);
    }
    // Works on a copy, so one Reply can be framed more than once; the malformed cases do so, first
    // to learn the real size and then to write a false one. A frameSize of 0 stands for the real
    // size.
    std::vector<uint8_t> Frame(uint32_t frameSize = 0) {
        std::vector<uint8_t> out = m_bytes;
        auto put = [&out](size_t at, uint32_t w) {
            for (int i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>(w >> (8 * i));
        };
        put(0, 0x8009);
        put(4, frameSize ? frameSize : static_cast<uint32_t>(out.size()));
        put(8, 0xFFFFFFFF);
        put(44, m_groups);
        return out;
    }
    // Replaces the number that Group has counted. It has to come after the last Group call, which
    // would otherwise add to it.
    void SetGroupCount(uint32_t n) { m_groups = n; }

private:
    std::vector<uint8_t> m_bytes;
    uint32_t m_groups = 0;
};

struct Tree {
    // Declared before root, so the cache is destroyed after the nodes that point to it.
    CVitalDataCache cache;
    CGroupNode root{ROOT_GROUP_ID, 0, 0};
    CTreeNode* g1;
    CTreeNode* g2;
    CTreeNode* u1;
    CTreeNode* u2;
    CTreeNode* u3;
    Tree() {
        // The link is needed both ways: the nodes answer GetVitalData from the cache, and a reply
        // given to the cache changes texts on the nodes.
        root.SetVitalDataCache(&cache);
        cache.SetRoot(&root);
        // The nodes are handed to the tree with AddChild, and Tree doesn't delete them itself. Its
        // pointers only give the tests direct access.
        g1 = new CGroupNode(G1, 0, 0);
        g2 = new CGroupNode(G2, 0, 0);
        root.AddChild(g1);
        root.AddChild(g2);
        u1 = new CUpsNode(0, U1, 0);
        u2 = new CUpsNode(0, U2, 0);
        u3 = new CUpsNode(0, U3, 0);
        g1->AddChild(u1);
        g1->AddChild(u2);
        g2->AddChild(u3);
    }
};

VitalDataBlock ItemsOf(CTreeNode* node) {
    // A block's count says how much room it offers. A fresh one has enough for the seventeen items
    // that a UPS can hold, so this call isn't refused for lack of room.
    VitalDataBlock block;
    EXPECT_TRUE(node->GetVitalData(block));
    return block;
}

// Stands in for the sender of update requests: it keeps what it was asked for and returns answer,
// where 0 counts as success and -1 as failure.
class Requester : public IVitalDataRequester {
public:
    int RequestVitalData(const std::vector<uint32_t>& groups, uint32_t upsCount) override {
        lastGroups = groups;
        lastCount = upsCount;
        ++calls;
        return answer;
    }
    std::vector<uint32_t> lastGroups;
    uint32_t lastCount = 0;
    int calls = 0;
    int answer = 0;
};

}  // namespace

TEST(VitalDataCache, EntriesAreMadeFoundAndRemoved) {
    CVitalDataCache cache;
    CUpsVitalData* a = cache.GetOrCreate(G1, U1);
    CUpsVitalData* b = cache.GetOrCreate(G1, U2);
    CUpsVitalData* c = cache.GetOrCreate(G2, U3);
    EXPECT_EQ(cache.GetOrCreate(G1, U1), a);
    EXPECT_NE(a, b);
    // 7 is neither -1 nor a position in use here, so it shows whether Find writes the index.
    int index = 7;
    EXPECT_EQ(cache.Find(G2, U3, &index), c);
    EXPECT_EQ(index, 1);
    // The index tells where the group is, not the UPS. With a known group and an unknown UPS it is
    // still 1; only an unknown group gives -1.
    EXPECT_EQ(cache.Find(G2, U1, &index), nullptr);
    EXPECT_EQ(index, 1);
    EXPECT_EQ(cache.Find(0x01000009, U1, &index), nullptr);
    EXPECT_EQ(index, -1);
    EXPECT_EQ(cache.GetUpsCount(), 3u);
    EXPECT_EQ(cache.GetGroupIds(), (std::vector<uint32_t>{G1, G2}));

    cache.Remove(G1, U1);  // one UPS entry
    EXPECT_EQ(cache.Find(G1, U1), nullptr);
    EXPECT_EQ(cache.Find(G1, U2), b);
    cache.Remove(ROOT_GROUP_ID, G1);  // a whole group's list
    EXPECT_EQ(cache.Find(G1, U2), nullptr);
    EXPECT_EQ(cache.GetGroupIds(), (std::vector<uint32_t>{G2}));
    // Of the three entries, U1 was removed by itself and U2 went with the list of G1, which leaves
    // U3.
    EXPECT_EQ(cache.GetUpsCount(), 1u);
}

TEST(VitalDataCache, MoveKeepsOneOwnerForTheObject) {
    CVitalDataCache cache;
    CUpsVitalData* a = cache.GetOrCreate(G1, U1);
    // The object itself changes groups and isn't copied, so a pointer to it stays good after the
    // move.
    EXPECT_EQ(cache.Move(G1, G2, U1, a), a);
    EXPECT_EQ(cache.Find(G1, U1), nullptr);
    EXPECT_EQ(cache.Find(G2, U1), a);
    EXPECT_EQ(cache.GetUpsCount(), 1u);
    // Same group: nothing changes.
    EXPECT_EQ(cache.Move(G2, G2, U1, a), a);
    EXPECT_EQ(cache.GetUpsCount(), 1u);
    // The new group had its own entry: it takes the moved object instead.
    cache.GetOrCreate(G1, U1);
    EXPECT_EQ(cache.Move(G2, G1, U1, a), a);
    EXPECT_EQ(cache.Find(G1, U1), a);
    EXPECT_EQ(cache.Find(G2, U1), nullptr);
    EXPECT_EQ(cache.GetUpsCount(), 1u);
    // No entry to move.
    EXPECT_EQ(cache.Move(G2, G1, U2, nullptr), nullptr);
}

TEST(VitalDataCache, RequestUpdateGoesToTheRequester) {
    CVitalDataCache cache;
    EXPECT_FALSE(cache.RequestUpdate());  // nobody to send it
    Requester requester;
    cache.SetRequester(&requester);
    cache.GetOrCreate(G2, U3);
    cache.GetOrCreate(G1, U1);
    cache.GetOrCreate(G1, U2);
    EXPECT_TRUE(cache.RequestUpdate());
    // Groups are listed in the order of their first entry, not by id: G2 was used first. The count
    // of 3 covers the UPSs of both groups.
    EXPECT_EQ(requester.lastGroups, (std::vector<uint32_t>{G2, G1}));
    EXPECT_EQ(requester.lastCount, 3u);
    requester.answer = -1;
    EXPECT_FALSE(cache.RequestUpdate());
}

TEST(VitalDataCache, ReplyFillsValuesAndNodeTexts) {
    Tree t;
    ASSERT_TRUE(t.u1->SetModel("OLD-MODEL"));
    ASSERT_TRUE(t.u2->SetModel("KEEP-MODEL"));
    Reply r;
    // The 3 includes the UPS that no longer has a node, because the count describes the records in
    // the frame and not the tree.
    r.Group(G1, 0, 3);
    r.Ups(U1, ST_NORMAL | ST_ON_BATTERY, 1000, 6);
    r.Float(1, 101.5f);
    r.Text(23, "NEW-MODEL-3000");
    r.Number(20, kItemInt, 99);  // never kept
    r.Number(9, kItemInt, 42);
    r.Text(31, "");              // empty text: nothing stored
    r.Text(27, "host-a");
    // Its two items must still be walked over, or the record of U2 behind them would be read from
    // the wrong place.
    r.Ups(0x02000077, ST_NORMAL, 2000, 2);  // deleted meanwhile: stepped over
    r.Number(1, kItemFloat, 7);
    r.Text(23, "NOT-FOR-ANYONE");
    r.Ups(U2, ST_AGENT_LOST, 3000, 2);
    r.Number(5, kItemInt, 55, 1);
    r.Text(23, "");
    r.Group(G2, kRcNoUps, 0);
    std::vector<uint8_t> frame = r.Frame();
    // Counts the UPSs that were updated: U1 and U2. The one without a node and the group with an
    // error code add nothing.
    EXPECT_EQ(t.cache.ApplyStatusReply(frame.data(), frame.size()), 2);

    VitalDataBlock b1 = ItemsOf(t.u1);
    EXPECT_EQ(b1.status, ST_NORMAL | ST_ON_BATTERY);
    // Two of the six items are kept as values, codes 1 and 9. Codes 23 and 27 become texts of the
    // node, 20 is dropped and the empty 31 leaves nothing.
    ASSERT_EQ(b1.count, 2u);
    EXPECT_EQ(b1.items[0].code, 1);
    EXPECT_EQ(b1.items[0].type, 2);
    EXPECT_FLOAT_EQ(b1.items[0].AsFloat(), 101.5f);
    EXPECT_EQ(b1.items[1].code, 9);
    EXPECT_EQ(b1.items[1].AsInt(), 42);
    EXPECT_EQ(t.u1->GetModel(), "NEW-MODEL-3000");
    EXPECT_EQ(t.u1->GetHostName(), "host-a");
    EXPECT_EQ(t.u1->GetManufacturer(), "");
    EXPECT_EQ(t.u1->GetUpdateTime(), 1000u);

    VitalDataBlock b2 = ItemsOf(t.u2);
    EXPECT_EQ(b2.status, ST_AGENT_LOST);
    ASSERT_EQ(b2.count, 1u);
    EXPECT_EQ(b2.items[0].code, 5);
    EXPECT_EQ(b2.items[0].flag, 1);
    // An empty text doesn't erase what is known: U2 keeps its model, while the filled text
    // replaced the one of U1.
    EXPECT_EQ(t.u2->GetModel(), "KEEP-MODEL");
    EXPECT_EQ(t.u2->GetUpdateTime(), 3000u);

    // The group that the collector skipped keeps "not collected yet".
    EXPECT_EQ(ItemsOf(t.u3).status, ST_UNKNOWN);
}

TEST(VitalDataCache, ItemsBeyondSeventeenAreSteppedOver) {
    Tree t;
    Reply r;
    r.Group(G1, 0, 2);
    r.Ups(U1, ST_NORMAL, 1, 20);
    // The codes run from 1 to 11 and start again, so item 11 has code 1 for the second time.
    // Repeated codes still take slots of their own, and the value i tells which item sits where.
    for (uint32_t i = 0; i < 20; ++i) r.Number(1 + i % 11, kItemInt, i);
    r.Ups(U2, ST_NORMAL, 1, 1);
    r.Number(8, kItemInt, 77);
    std::vector<uint8_t> frame = r.Frame();
    ASSERT_EQ(t.cache.ApplyStatusReply(frame.data(), frame.size()), 2);
    VitalDataBlock b1 = ItemsOf(t.u1);
    ASSERT_EQ(b1.count, 17u);
    EXPECT_EQ(b1.items[16].AsInt(), 16);
    // U2 comes right only if the three items without a slot, 60 bytes, were walked over and not
    // taken for the next record.
    EXPECT_EQ(ItemsOf(t.u2).items[0].AsInt(), 77);
}

TEST(VitalDataCache, GetItemsNeedsRoomForAllItems) {
    Tree t;
    Reply r;
    r.Group(G1, 0, 1);
    r.Ups(U1, ST_NORMAL, 1, 9);
    for (uint32_t i = 0; i < 9; ++i) r.Number(1 + i, kItemInt, i);
    std::vector<uint8_t> frame = r.Frame();
    ASSERT_EQ(t.cache.ApplyStatusReply(frame.data(), frame.size()), 1);
    VitalDataBlock block;
    // count goes in as the room offered and comes out as the number of items. Nine items don't fit
    // into 5, and the refused call must leave both count and status as they were.
    block.count = 5;
    block.status = 0xABCD;
    EXPECT_FALSE(t.u1->GetVitalData(block));
    EXPECT_EQ(block.count, 5u);
    EXPECT_EQ(block.status, 0xABCDu);
    block.count = 17;
    EXPECT_TRUE(t.u1->GetVitalData(block));
    EXPECT_EQ(block.count, 9u);
    EXPECT_EQ(block.status, ST_NORMAL);
    block.count = 1000;  // more room than there are slots is fine
    EXPECT_TRUE(t.u1->GetVitalData(block));
}

TEST(VitalDataCache, MalformedRepliesStayInsideTheFrame) {
    // Each case spoils a good reply of two UPS records (U1 then U2) in one
    // way; the walk must stop without reading past the frame, keep what it
    // took before the fault and take nothing after it.
    struct Case {
        const char* name;
        // -1 reports a fault somewhere in the frame, not that nothing changed: in most of the
        // cases U1 has been taken by then.
        int expected;     // ApplyStatusReply's result
        bool u1Taken;
        bool u2Taken;
    };
    // The case's name selects the fault, so the names in the table must match these strings
    // exactly. A misspelt name would build the good reply.
    auto build = [](const Case& c, std::vector<uint8_t>& frame, size_t& size) {
        Reply r;
        const std::string which = c.name;
        r.Group(G1, 0, which == "ups count too big" ? 1000000 : 2);
        r.Ups(U1, ST_NORMAL, 1, 1);
        r.Number(1, kItemInt, 11);
        if (which == "odd length") {
            r.Ups(U2, ST_NORMAL, 1, 1);
            // The length 6 isn't a multiple of 4. Two words follow, enough to hold it, so the odd
            // length is the only fault.
            r.Word(5); r.Word(kItemInt); r.Word(0); r.Word(6); r.Word(0); r.Word(0);
        } else if (which == "item count too big") {
            // One item follows where 0xFFFFFFFF are announced. The record is refused as a whole
            // and its one good item isn't kept.
            r.Ups(U2, ST_NORMAL, 1, 0xFFFFFFFF);
            r.Number(5, kItemInt, 22);
        } else if (which == "length past the end") {
            r.Ups(U2, ST_NORMAL, 1, 1);
            // 0x7FFFFFFC is a multiple of 4, so only the bound can stop it. Added to a signed
            // 32-bit position above 3 it would overflow.
            r.Word(5); r.Word(kItemInt); r.Word(0); r.Word(0x7FFFFFFC);
        } else if (which == "wrong numeric length") {
            r.Ups(U2, ST_NORMAL, 1, 2);
            r.Word(5); r.Word(kItemInt); r.Word(0); r.Word(8); r.Word(1); r.Word(2);  // not a 4-byte value
            r.Number(6, kItemInt, 22);
        } else {
            r.Ups(U2, ST_NORMAL, 1, 1);
            r.Number(5, kItemInt, 22);
        }
        // A group record has 12 bytes, and 12 * 0x40000000 is 0x300000000, which is 0 in 32 bits.
        // A size check done in 32 bits would let this count pass.
        if (which == "group count too big") r.SetGroupCount(0x40000000);
        frame = r.Frame();
        size = frame.size();
        if (which == "frame size cuts the last record") {
            // The buffer is complete here, but the header claims 4 bytes less, which cuts off the
            // value of U2's item. The next case is the reverse: the header is right and the buffer
            // ends early. The smaller of the two sizes has to win.
            frame = r.Frame(static_cast<uint32_t>(frame.size() - 4));
        } else if (which == "buffer shorter than frame size") {
            size -= 4;
        } else if (which == "frame size below the header") {
            frame = r.Frame(20);
        }
    };
    const Case cases[] = {
        {"good", 2, true, true},
        {"wrong numeric length", 2, true, true},
        {"odd length", -1, true, false},
        {"item count too big", -1, true, false},
        {"length past the end", -1, true, false},
        {"frame size cuts the last record", -1, true, false},
        {"buffer shorter than frame size", -1, true, false},
        {"ups count too big", -1, true, true},
        {"group count too big", -1, true, true},
        {"frame size below the header", -1, false, false},
    };
    for (const Case& c : cases) {
        // Each case gets a new tree, whose UPSs start as ST_UNKNOWN. ST_NORMAL below can therefore
        // only come from this case's frame.
        Tree t;
        std::vector<uint8_t> frame;
        size_t size = 0;
        build(c, frame, size);
        // An exact-size copy, so the sanitizer sees any read past the end.
        std::vector<uint8_t> exact(frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(size));
        EXPECT_EQ(t.cache.ApplyStatusReply(exact.data(), exact.size()), c.expected) << c.name;
        EXPECT_EQ(ItemsOf(t.u1).status == ST_NORMAL, c.u1Taken) << c.name;
        EXPECT_EQ(ItemsOf(t.u2).status == ST_NORMAL, c.u2Taken) << c.name;
        if (std::string(c.name) == "wrong numeric length") {
            VitalDataBlock b2 = ItemsOf(t.u2);
            ASSERT_EQ(b2.count, 1u);
            EXPECT_EQ(b2.items[0].code, 6);
        }
    }
    CVitalDataCache cache;
    EXPECT_EQ(cache.ApplyStatusReply(nullptr, 0), -1);
}
