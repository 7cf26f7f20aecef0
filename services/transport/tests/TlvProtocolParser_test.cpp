#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "TestFrameTypes.h"
#include "TlvProtocolParser.h"
#include "platform/testing.h"

namespace {

using Bytes = std::vector<char>;

Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const auto& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

Bytes Payload(size_t n, char seed = 'a') {
    Bytes p(n);
    for (size_t i = 0; i < n; ++i)
        p[i] = static_cast<char>(seed + i % 23);
    return p;
}

struct Decoded {
    uint16_t type;
    Bytes data;
};

// Feeds the reads one after the other, as a session would deliver them, and gathers what each
// read decoded.
struct Feed {
    TlvProtocolParser parser;
    std::vector<bool> results;
    std::vector<std::vector<Decoded>> perRead;

    void Read(const Bytes& bytes) {
        TlvRecordList list;
        results.push_back(parser.Decode(bytes.data(), static_cast<uint32_t>(bytes.size()), &list));
        std::vector<Decoded> got;
        for (uint32_t i = 0; i < list.count; ++i)
            got.push_back({list.records[i].type, Bytes(list.records[i].data.get(),
                                                       list.records[i].data.get() + list.records[i].length)});
        perRead.push_back(std::move(got));
    }
    std::vector<Decoded> All() const {
        std::vector<Decoded> all;
        for (const auto& r : perRead)
            all.insert(all.end(), r.begin(), r.end());
        return all;
    }
};

std::vector<std::wstring> LoggerLines() {
    return platform::testing::CapturedTexts("logger");
}

bool Logged(const std::wstring& line) {
    for (const auto& l : LoggerLines())
        if (l == line)
            return true;
    return false;
}

} // namespace

TEST(TlvTypeTable, HoldsWhatWasRegisteredAndRefusesAChangedKind) {
    // Types no test registers: the table is process-wide.
    constexpr uint16_t VALUE = 0x7A01, DATA = 0x7A02;
    EXPECT_EQ(TlvTypeKind(VALUE), TLV_KIND_UNKNOWN);
    EXPECT_TRUE(TlvRegisterType(VALUE, TLV_KIND_VALUE));
    EXPECT_TRUE(TlvRegisterType(DATA, TLV_KIND_DATA));
    EXPECT_TRUE(TlvRegisterType(VALUE, TLV_KIND_VALUE)) << "the same kind again holds";
    EXPECT_FALSE(TlvRegisterType(VALUE, TLV_KIND_DATA));
    EXPECT_FALSE(TlvRegisterType(DATA, TLV_KIND_VALUE));
    EXPECT_EQ(TlvProtocolParser::GetTypeKind(VALUE), TLV_KIND_VALUE);
    EXPECT_EQ(TlvProtocolParser::GetTypeKind(DATA), TLV_KIND_DATA);
    EXPECT_EQ(TlvTypeTable().at(VALUE), TLV_KIND_VALUE);

    EXPECT_FALSE(TlvRegisterType(0, TLV_KIND_DATA));
    EXPECT_FALSE(TlvRegisterType(0x7A03, TLV_KIND_UNKNOWN));
    EXPECT_FALSE(TlvRegisterType(0x7A03, static_cast<TlvKind>(7)));
    for (uint16_t absent : {0x0, 0x2, 0x7A03, 0x100D, 0xFFFF})
        EXPECT_EQ(TlvProtocolParser::GetTypeKind(absent), TLV_KIND_UNKNOWN) << absent;
}

TEST(TlvFrame, WritesLittleEndianHeadsForValueAndDataTypes) {
    EXPECT_EQ(TlvFrame::BuildValue(FRAME_VALUE_A), (Bytes{9, 0, 0, 0, 0, 0}));
    Bytes data = TlvFrame::BuildData(FRAME_DATA_A, "xyz", 3);
    EXPECT_EQ(data, (Bytes{0x0E, 0x10, 3, 0, 0, 0, 'x', 'y', 'z'}));
    Bytes big = TlvFrame::BuildData(FRAME_DATA_A, nullptr, 0x00012345);
    ASSERT_EQ(big.size(), 6u + 0x12345);
    EXPECT_EQ(Bytes(big.begin() + 2, big.begin() + 6), (Bytes{0x45, 0x23, 0x01, 0x00}));
}

TEST(TlvProtocolParser, DecodesSingleFramesOfEveryShape) {
    struct Case {
        const char* name;
        Bytes frame;
        uint16_t type;
        Bytes data;
    };
    Bytes valueFrame = {8, 0, 0x11, 0x22, 0x33, 0x44};
    Bytes p = Payload(300);
    std::vector<Case> cases = {
        {"value frame keeps its 4-byte field", valueFrame, 8, Bytes{0x11, 0x22, 0x33, 0x44}},
        {"empty data frame", TlvFrame::BuildData(FRAME_DATA_K, nullptr, 0), FRAME_DATA_K, {}},
        {"one-byte check", TlvFrame::BuildData(FRAME_DATA_B, "\x01", 1), FRAME_DATA_B, Bytes{1}},
        {"payload over 255 bytes", TlvFrame::BuildData(FRAME_DATA_A, p.data(), 300), FRAME_DATA_A, p},
    };
    for (const auto& c : cases) {
        Feed feed;
        feed.Read(c.frame);
        ASSERT_TRUE(feed.results[0]) << c.name;
        ASSERT_EQ(feed.All().size(), 1u) << c.name;
        EXPECT_EQ(feed.All()[0].type, c.type) << c.name;
        EXPECT_EQ(feed.All()[0].data, c.data) << c.name;
        EXPECT_EQ(feed.parser.filled(), 0u) << c.name;
    }
}

TEST(TlvProtocolParser, EmptyDataFrameHasAValidZeroLengthBuffer) {
    TlvProtocolParser parser;
    Bytes frame = TlvFrame::BuildData(FRAME_DATA_J, nullptr, 0);
    TlvRecordList list;
    ASSERT_TRUE(parser.Decode(frame.data(), 6, &list));
    ASSERT_EQ(list.count, 1u);
    EXPECT_EQ(list.records[0].length, 0u);
    EXPECT_NE(list.records[0].data, nullptr);
}

// A value frame and a data frame, cut at every offset: whatever the split, the two reads together
// give the frame exactly once, and the read that completes it is the one that returns it.
TEST(TlvProtocolParser, FramesSplitAtEveryBoundaryAreAssembled) {
    Bytes p = Payload(10);
    for (const Bytes& frame :
         {TlvFrame::BuildValue(FRAME_VALUE_B, 0x01020304), TlvFrame::BuildData(FRAME_DATA_H, p.data(), 10)}) {
        for (size_t cut = 1; cut < frame.size(); ++cut) {
            Feed feed;
            feed.Read(Bytes(frame.begin(), frame.begin() + cut));
            feed.Read(Bytes(frame.begin() + cut, frame.end()));
            EXPECT_TRUE(feed.results[0] && feed.results[1]) << cut;
            EXPECT_TRUE(feed.perRead[0].empty()) << cut;
            ASSERT_EQ(feed.perRead[1].size(), 1u) << cut;
            Bytes expected = frame.size() == 6 ? Bytes{4, 3, 2, 1} : Bytes(frame.begin() + 6, frame.end());
            EXPECT_EQ(feed.perRead[1][0].data, expected) << cut;
        }
    }
}

TEST(TlvProtocolParser, HeadDeliveredInThreePiecesIsAppendedInOrder) {
    Bytes frame = TlvFrame::BuildData(FRAME_DATA_I, "hello", 5);
    Feed feed;
    feed.Read(Bytes(frame.begin(), frame.begin() + 2));
    feed.Read(Bytes(frame.begin() + 2, frame.begin() + 5));
    EXPECT_EQ(feed.parser.filled(), 5u);
    feed.Read(Bytes(frame.begin() + 5, frame.end()));
    ASSERT_EQ(feed.All().size(), 1u);
    EXPECT_EQ(feed.All()[0].type, FRAME_DATA_I);
    EXPECT_EQ(feed.All()[0].data, (Bytes{'h', 'e', 'l', 'l', 'o'}));
}

TEST(TlvProtocolParser, SeveralFramesAndPartialTailsInOneRead) {
    Bytes a = TlvFrame::BuildData(FRAME_DATA_A, "AAAA", 4);
    Bytes b = TlvFrame::BuildValue(FRAME_VALUE_D);
    Bytes c = TlvFrame::BuildData(FRAME_DATA_L, "CC", 2);
    struct Case {
        const char* name;
        std::vector<Bytes> reads;
        std::vector<size_t> perRead; // records each read yields
    };
    std::vector<Case> cases = {
        {"two frames in one read", {Concat({a, b})}, {2}},
        {"three frames, value in the middle", {Concat({a, b, c})}, {3}},
        {"frame plus 3 bytes of the next",
         {Concat({a, Bytes(c.begin(), c.begin() + 3)}), Bytes(c.begin() + 3, c.end())},
         {1, 1}},
        {"frame plus a whole head of the next",
         {Concat({a, Bytes(c.begin(), c.begin() + 6)}), Bytes(c.begin() + 6, c.end())},
         {1, 1}},
        {"tail of one, whole next, head of third",
         {Bytes(a.begin(), a.begin() + 7),
          Concat({Bytes(a.begin() + 7, a.end()), b, Bytes(c.begin(), c.begin() + 1)}),
          Bytes(c.begin() + 1, c.end())},
         {0, 2, 1}},
    };
    for (const auto& cs : cases) {
        Feed feed;
        for (const auto& r : cs.reads)
            feed.Read(r);
        for (size_t i = 0; i < cs.perRead.size(); ++i) {
            EXPECT_TRUE(feed.results[i]) << cs.name << " read " << i;
            EXPECT_EQ(feed.perRead[i].size(), cs.perRead[i]) << cs.name << " read " << i;
        }
        auto all = feed.All();
        ASSERT_GE(all.size(), 2u) << cs.name;
        EXPECT_EQ(all[0].type, FRAME_DATA_A) << cs.name;
        EXPECT_EQ(all[0].data, (Bytes{'A', 'A', 'A', 'A'})) << cs.name;
        EXPECT_EQ(all.back().type, all.size() == 2 && cs.perRead.size() == 1 ? FRAME_VALUE_D : FRAME_DATA_L)
            << cs.name;
    }
}

TEST(TlvProtocolParser, ListGrowsPastItsFirstCapacityKeepingOrderAndData) {
    Bytes stream;
    for (int i = 0; i < 40; ++i) {
        char b = static_cast<char>(i);
        Bytes f = TlvFrame::BuildData(FRAME_DATA_B, &b, 1);
        stream.insert(stream.end(), f.begin(), f.end());
    }
    TlvProtocolParser parser;
    TlvRecordList list;
    ASSERT_TRUE(parser.Decode(stream.data(), static_cast<uint32_t>(stream.size()), &list));
    ASSERT_EQ(list.count, 40u);
    EXPECT_EQ(list.capacity, 64u);
    for (uint32_t i = 0; i < 40; ++i)
        EXPECT_EQ(list.records[i].data[0], static_cast<char>(i));
}

TEST(TlvProtocolParser, LengthLimitIsTheFramesHeadIncluded) {
    struct Case {
        uint32_t length;
        bool accepted;
    };
    for (auto c :
         {Case{131066, true}, Case{131067, false}, Case{0xFFFFFFFF, false}, Case{0xFFFFFFFA, false}}) {
        platform::testing::ClearCaptured("logger");
        TlvProtocolParser parser;
        Bytes frame = TlvFrame::BuildData(FRAME_DATA_A, nullptr, c.accepted ? c.length : 0);
        TlvFrameHeader{FRAME_DATA_A, c.length}.Write(reinterpret_cast<unsigned char*>(frame.data()));
        TlvRecordList list;
        bool ok = parser.Decode(frame.data(), static_cast<uint32_t>(frame.size()), &list);
        EXPECT_EQ(ok, c.accepted) << c.length;
        EXPECT_EQ(list.count, c.accepted ? 1u : 0u) << c.length;
        if (c.accepted) {
            EXPECT_EQ(list.records[0].length, c.length);
        } else {
            EXPECT_TRUE(Logged(L"[SERVICES] tlvLength is : " + std::to_wstring(c.length) +
                               L",buf len is : 131072 (TlvProtocolParser::DecodeTLVProtocol)"))
                << c.length;
        }
    }
}

TEST(TlvProtocolParser, InvalidTypesAreReportedAsUnsignedNumbers) {
    for (uint16_t type :
         {uint16_t(0), uint16_t(0x100D), uint16_t(0x1080), uint16_t(0xFFFF), uint16_t(0x80)}) {
        platform::testing::ClearCaptured("logger");
        TlvProtocolParser parser;
        Bytes frame = TlvFrame::BuildValue(type);
        TlvRecordList list;
        EXPECT_FALSE(parser.Decode(frame.data(), 6, &list)) << type;
        EXPECT_TRUE(Logged(L"[SERVICES] invalid protocol type, protocol code : " + std::to_wstring(type) +
                           L" (TlvProtocolParser::DecodeOneProtocol)"))
            << type;
    }
}

// A refused head empties the stash: frames decoded before it in the same read stay in the list,
// and the next read starts a fresh frame instead of failing on the old head again.
TEST(TlvProtocolParser, RefusedHeadKeepsEarlierRecordsAndTheChannelRecovers) {
    Bytes good = TlvFrame::BuildData(FRAME_DATA_A, "ok", 2);
    Bytes badType = TlvFrame::BuildValue(0x100D);
    Bytes tooLong = TlvFrame::BuildData(FRAME_DATA_A, nullptr, 0);
    TlvFrameHeader{FRAME_DATA_A, 131067}.Write(reinterpret_cast<unsigned char*>(tooLong.data()));
    for (const Bytes& bad : {badType, tooLong}) {
        Feed feed;
        feed.Read(Concat({good, bad, good}));
        EXPECT_FALSE(feed.results[0]);
        ASSERT_EQ(feed.perRead[0].size(), 1u);
        EXPECT_EQ(feed.perRead[0][0].data, (Bytes{'o', 'k'}));
        EXPECT_EQ(feed.parser.filled(), 0u);
        feed.Read(good);
        EXPECT_TRUE(feed.results[1]);
        EXPECT_EQ(feed.perRead[1].size(), 1u);
    }
}

// Reads of up to 64 KiB carry the largest frames: a whole frame followed by the next frame's bytes
// must not overflow the stash and lose the frame.
TEST(TlvProtocolParser, LargestFramesFollowedByMoreBytesAreNotLost) {
    Bytes big1 = TlvFrame::BuildData(FRAME_DATA_D, Payload(131066, 'a').data(), 131066);
    Bytes big2 = TlvFrame::BuildData(FRAME_DATA_G, Payload(131066, 'k').data(), 131066);
    Bytes stream = Concat({big1, big2, TlvFrame::BuildValue(FRAME_VALUE_A)});
    for (size_t readSize : {size_t(65536), size_t(100000), size_t(131072), size_t(7)}) {
        Feed feed;
        for (size_t off = 0; off < stream.size(); off += readSize)
            feed.Read(Bytes(stream.begin() + off, stream.begin() + std::min(stream.size(), off + readSize)));
        for (bool r : feed.results)
            EXPECT_TRUE(r) << readSize;
        auto all = feed.All();
        ASSERT_EQ(all.size(), 3u) << readSize;
        EXPECT_EQ(all[0].data, Bytes(big1.begin() + 6, big1.end())) << readSize;
        EXPECT_EQ(all[1].data, Bytes(big2.begin() + 6, big2.end())) << readSize;
        EXPECT_EQ(all[2].type, FRAME_VALUE_A) << readSize;
    }
}

TEST(TlvProtocolParser, RefusesMissingListAndEmptyInput) {
    TlvProtocolParser parser;
    platform::testing::ClearCaptured("logger");
    EXPECT_FALSE(parser.Decode("x", 1, nullptr));
    EXPECT_TRUE(Logged(L"[SERVICES] tlvData is nullptr (TlvProtocolParser::Decode)"));
    TlvRecordList list;
    EXPECT_FALSE(parser.Decode("x", 0, &list));
    EXPECT_FALSE(parser.Decode(nullptr, 3, &list));
}

// Each session's parser is its own: a partial frame in one does not swallow another's bytes, and a
// reset parser (a new session) starts with a new frame.
TEST(TlvProtocolParser, PartialFramesBelongToTheirOwnParser) {
    Bytes frame = TlvFrame::BuildData(FRAME_DATA_A, "abc", 3);
    Feed first, second;
    first.Read(Bytes(frame.begin(), frame.begin() + 4));
    second.Read(frame);
    ASSERT_EQ(second.All().size(), 1u);
    EXPECT_EQ(second.All()[0].data, (Bytes{'a', 'b', 'c'}));

    first.parser.Reset();
    first.Read(frame);
    ASSERT_EQ(first.All().size(), 1u);
    EXPECT_EQ(first.All()[0].data, (Bytes{'a', 'b', 'c'}));
}
