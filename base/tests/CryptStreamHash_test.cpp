// The stream forms of hashing, over memory streams.

#include <gtest/gtest.h>

#include "CryptBase.h"
#include "DEMemoryrStream.h"
#include "machine_builder.h"
#include "platform/testing.h"

using platform::testing::CapturedTexts;
using platform::testing::ClearCaptured;

namespace {

TEST(StreamHashing, CountsFromThePositionAcrossBlocks) {
    std::string content(20000, '\0');
    for (size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>(i * 13 + 5);
    DE::MemoryrStream stream(content.data(), static_cast<int>(content.size()));
    struct Case {
        long long position, count;
    } cases[] = {{0, 0}, {0, 1}, {0, 8192}, {0, 8193}, {3, 16385}, {100, 19900}};
    for (const auto& c : cases) {
        stream.SetPosition(c.position);
        EXPECT_EQ(DE::GetStreamSha256Hex(stream, c.count),
                  c.count ? DE::GetStringSha256Hex(content.substr(c.position, c.count))
                          : "E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855")
            << c.position << "+" << c.count;
        EXPECT_EQ(stream.Position(), c.position + c.count);
    }
    stream.SetPosition(0);
    EXPECT_EQ(DE::GetStreamMd5(stream, 3), DE::GetStringMd5(content.substr(0, 3)));
    EXPECT_EQ(DE::GetStreamSha1Hex(stream, 3), DE::GetStringSha1Hex(content.substr(3, 3)));
}

TEST(StreamHashing, NegativeCountsAndShortStreams) {
    DE::MemoryrStream stream("abcdef");
    stream.SetPosition(0);
    EXPECT_EQ(DE::GetStreamMd5(stream, -1), std::string(16, '\0'));
    EXPECT_EQ(stream.Position(), 0);
    // Past the end the block is hashed at its asked length with the zero-filled buffer.
    ClearCaptured("debug");
    EXPECT_EQ(DE::GetStreamSha1(stream, 10), DE::GetStringSha1(std::string("abcdef") + std::string(4, '\0')));
    EXPECT_EQ(CapturedTexts("debug"),
              std::vector<std::wstring>{L"read buffer error!(DE::Stream::ReadBuffer)\n"});
}

} // namespace
