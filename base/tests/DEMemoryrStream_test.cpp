#include <algorithm>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <sstream>
#include <vector>

#include <gtest/gtest.h>

#include "DEMemoryrStream.h"
#include "machine_builder.h"
#include "platform/testing.h"

namespace de_memoryr_stream_test {

using DE::MemoryrStream;
using platform::testing::MachineBuilder;
using platform::testing::ScopedMachine;

namespace {

std::vector<std::wstring> DebugLines() {
    auto lines = platform::testing::CapturedTexts("debug");
    platform::testing::ClearCaptured("debug");
    return lines;
}

std::vector<BYTE> Pattern(size_t n) {
    std::vector<BYTE> bytes(n);
    for (size_t i = 0; i < n; ++i)
        bytes[i] = static_cast<BYTE>(i * 7 + 3);
    return bytes;
}

class MemoryStream : public ::testing::Test {
  protected:
    void SetUp() override { platform::testing::ClearCaptured("debug"); }
};

TEST_F(MemoryStream, WriteMovesThePositionAndReadNeedsItMovedBack) {
    MemoryrStream s;
    EXPECT_EQ(s.Memory(), nullptr);
    EXPECT_EQ(s.c_str(), nullptr);
    EXPECT_EQ(s.Write("0123456789", 10), 10u);
    EXPECT_EQ(s.Size(), 10);
    EXPECT_EQ(s.Position(), 10);
    char buffer[16] = {};
    EXPECT_EQ(s.Read(buffer, sizeof(buffer)), 0u);
    s.SetPosition(4);
    EXPECT_EQ(s.Read(buffer, 3), 3u);
    EXPECT_EQ(std::string(buffer, 3), "456");
    EXPECT_EQ(s.Read(buffer, sizeof(buffer)), 3u);
    EXPECT_EQ(s.Position(), 10);
    EXPECT_EQ(s.Seek(-2, DE::soFromEnd), 8);
    EXPECT_EQ(s.Seek(1, DE::soFromCurrent), 9);
    EXPECT_EQ(s.ToString(), "0123456789");
    EXPECT_TRUE(DebugLines().empty());
}

TEST_F(MemoryStream, GrowsInStepsOf8192AndKeepsTheContent) {
    MemoryrStream s;
    auto bytes = Pattern(8193);
    ASSERT_EQ(s.Write(bytes.data(), 1), 1u);
    BYTE* block = s.Memory();
    // The rest of the first 8192 bytes fits the first block.
    ASSERT_EQ(s.Write(bytes.data() + 1, 8191), 8191u);
    EXPECT_EQ(s.Memory(), block);
    EXPECT_EQ(s.c_str()[8192], '\0'); // the two reserved bytes lie after the capacity
    ASSERT_EQ(s.Write(bytes.data() + 8192, 1), 1u);
    EXPECT_NE(s.Memory(), block);
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), s.Memory()));
    // The second block holds 16384 bytes.
    block = s.Memory();
    std::vector<BYTE> more(16384 - 8193, 0xAB);
    ASSERT_EQ(s.Write(more.data(), static_cast<DWORD>(more.size())), more.size());
    EXPECT_EQ(s.Memory(), block);
    EXPECT_EQ(s.Size(), 16384);
}

TEST_F(MemoryStream, SetSize) {
    MemoryrStream s;
    s.Write("0123456789", 10);
    s.SetSize(5);
    EXPECT_EQ(s.Size(), 5);
    EXPECT_EQ(s.Position(), 5);
    EXPECT_EQ(s.ToString(), "01234");

    MemoryrStream grow;
    grow.Write("0123456789", 10);
    grow.SetPosition(0);
    grow.SetSize(20000);
    EXPECT_EQ(grow.Size(), 20000);
    EXPECT_EQ(grow.Position(), 0);
    EXPECT_EQ(grow.ToString().substr(0, 10), "0123456789");
    BYTE* block = grow.Memory();
    std::vector<BYTE> fill(24576 - 20000, 1);
    grow.SetPosition(20000);
    grow.Write(fill.data(), static_cast<DWORD>(fill.size())); // up to the capacity of 24576
    EXPECT_EQ(grow.Memory(), block);

    // The current size trims the block to exactly the content (plus the two reserved bytes).
    MemoryrStream trim;
    trim.Write("0123456789", 10);
    block = trim.Memory();
    trim.SetSize(10);
    EXPECT_NE(trim.Memory(), block);
    EXPECT_STREQ(trim.c_str(), "0123456789");
    block = trim.Memory();
    trim.Write("x", 1);
    EXPECT_NE(trim.Memory(), block);
    EXPECT_EQ(trim.ToString(), "0123456789x");
}

TEST_F(MemoryStream, Constructors) {
    MemoryrStream text("abc");
    EXPECT_EQ(text.Size(), 3);
    EXPECT_EQ(text.Position(), 3);

    char bytes[] = {'a', 'b', 'c'};
    MemoryrStream copy(bytes, 3, false);
    EXPECT_EQ(copy.Size(), 3);
    EXPECT_EQ(copy.Position(), 0);
    EXPECT_NE(copy.Memory(), reinterpret_cast<BYTE*>(bytes));

    MemoryrStream constCopy(static_cast<const void*>(bytes), 3);
    EXPECT_EQ(constCopy.Position(), 3);
    MemoryrStream fromOther(copy);
    EXPECT_EQ(fromOther.ToString(), "abc");
    EXPECT_EQ(fromOther.Position(), 3);

    MemoryrStream sized(100ULL);
    EXPECT_EQ(sized.Size(), 100);
    EXPECT_EQ(sized.Position(), 0);

    EXPECT_TRUE(DebugLines().empty());
    MemoryrStream none(nullptr, 3, true);
    MemoryrStream zero(bytes, 0, false);
    EXPECT_EQ(none.Size(), 0);
    EXPECT_EQ(zero.Size(), 0);
    EXPECT_EQ(DebugLines(),
              std::vector<std::wstring>(2, L"invalid argument!(DE::MemoryrStream::MemoryrStream)\n"));
    MemoryrStream empty("");
    EXPECT_EQ(empty.Memory(), nullptr);
}

TEST_F(MemoryStream, WrappedBufferIsNeverReallocatedOrReleased) {
    char buffer[6] = {'a', 'b', 'c', 'd', 'X', 'Y'};
    {
        MemoryrStream s(buffer, 4, true);
        EXPECT_EQ(s.Size(), 4);
        EXPECT_EQ(s.Position(), 0);
        EXPECT_EQ(s.Memory(), reinterpret_cast<BYTE*>(buffer));
        s.SetPosition(1);
        EXPECT_EQ(s.Write("ZZ", 2), 2u);
        EXPECT_EQ(std::string(buffer, 4), "aZZd");
        // Past the fixed length nothing is written.
        EXPECT_EQ(s.Write("123", 3), 0u);
        EXPECT_EQ(std::string(buffer, 6), "aZZdXY");
        EXPECT_EQ(DebugLines(),
                  std::vector<std::wstring>{L"Can not set capacity!(DE::MemoryrStream::SetCapacity)\n"});
        // c_str writes its zeros only inside the fixed length.
        s.SetSize(3);
        s.c_str();
        EXPECT_EQ(std::string(buffer, 6), std::string("aZZ\0XY", 6));
        DebugLines();
    }
    // Destruction empties the stream but leaves the caller's buffer alone.
    EXPECT_EQ(DebugLines().size(), 2u);
    EXPECT_EQ(std::string(buffer, 6), std::string("aZZ\0XY", 6));
}

TEST_F(MemoryStream, NegativePositionAndHugeEndsWriteNothing) {
    MemoryrStream s("abc");
    char buffer[4];
    EXPECT_EQ(s.Seek(-1, DE::soFromBeginning), -1);
    EXPECT_EQ(s.Read(buffer, 1), 0u);
    EXPECT_EQ(s.Write("x", 1), 0u);
    // An end beyond 32 bits must not wrap around into the block.
    for (LONGLONG position : {0xFFFFFFF0LL, 0xFFFFFFFFLL, 0x100000000LL}) {
        s.SetPosition(position);
        EXPECT_EQ(s.Write("0123456789abcdefXYZ", 19), 0u) << position;
    }
    EXPECT_EQ(s.ToString(), "abc");
    s.SetPosition(5);
    EXPECT_EQ(s.Write("z", 1), 1u);
    EXPECT_EQ(s.ToString(), std::string("abc\0\0z", 6));
}

TEST_F(MemoryStream, Compare) {
    MemoryrStream abc("abc");
    MemoryrStream empty;
    struct Case {
        MemoryrStream* stream;
        const char* text;
        int sign;
    } cases[] = {
        {&abc, "abc", 0}, {&abc, "abd", -1}, {&abc, "ab", 1},   {&abc, "abcd", -1},  {&abc, "", 1},
        {&abc, "ABC", 1}, {&empty, "", 0},   {&empty, "a", -1}, {&abc, nullptr, -1}, {&empty, nullptr, -1},
    };
    auto sign = [](int v) { return (v > 0) - (v < 0); };
    for (const auto& c : cases)
        EXPECT_EQ(sign(c.stream->Compare(c.text)), c.sign) << (c.text ? c.text : "(null)");
    EXPECT_EQ(abc.CompareNoCase("ABC"), 0);
    EXPECT_LT(abc.CompareNoCase("ABD"), 0);

    MemoryrStream same("abc"), longer("abcd"), other("abd");
    EXPECT_EQ(abc.Compare(same), 0);
    EXPECT_LT(abc.Compare(longer), 0);
    EXPECT_LT(abc.Compare(other), 0);
    EXPECT_GT(abc.Compare(empty), 0);
    EXPECT_EQ(empty.Compare(empty), 0);
    EXPECT_LT(empty.Compare(abc), 0);
}

TEST_F(MemoryStream, TextViews) {
    MemoryrStream s(static_cast<const void*>("\x41\x00\x3D\xD8\x42"), 5);
    EXPECT_EQ(s.ToWString(), std::wstring(L"A\xD83D\x0042"));
    MemoryrStream three(static_cast<const void*>("abc"), 3);
    EXPECT_EQ(three.ToWString(), std::wstring({static_cast<wchar_t>(0x6261), static_cast<wchar_t>(0x0063)}));
    EXPECT_STREQ(three.c_str(), "abc");
    EXPECT_EQ(three.c_str()[4], '\0');
    MemoryrStream empty;
    EXPECT_EQ(empty.ToString(), "");
    EXPECT_EQ(empty.ToWString(), L"");
}

TEST_F(MemoryStream, AssignAndAppend) {
    MemoryrStream s("hello");
    s.Assign(s);
    EXPECT_EQ(s.ToString(), "hello");
    EXPECT_EQ(s.Position(), 5);
    s.Append(s);
    EXPECT_EQ(s.ToString(), "hellohello");
    s.Assign("ab").Append("cd").Append('x', 3).Append(static_cast<const void*>("yz"), 2);
    EXPECT_EQ(s.ToString(), "abcdxxxyz");
    EXPECT_EQ(s.Position(), 9);
    s.Assign('q', 4);
    EXPECT_EQ(s.ToString(), "qqqq");
    EXPECT_EQ(s.Position(), 4);
    MemoryrStream other("other");
    s.SetPosition(0);
    s.Append(other);
    EXPECT_EQ(s.ToString(), "qqqqother");
    s.Assign(other);
    EXPECT_EQ(s.ToString(), "other");
    s.Assign(static_cast<const void*>(nullptr), 3);
    EXPECT_EQ(s.Size(), 0);
    s.Assign('q', 0).Append('q', -1).Append(nullptr);
    EXPECT_EQ(s.Size(), 0);
    EXPECT_EQ(s.Memory(), nullptr);

    // Appending a large stream to itself survives the block's move.
    auto bytes = Pattern(8000);
    MemoryrStream big(static_cast<const void*>(bytes.data()), 8000);
    big.Append(big);
    ASSERT_EQ(big.Size(), 16000);
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), big.Memory() + 8000));
}

// A stream that delivers at most `limit` bytes, then nothing: a source that ends early.
class ShortSource : public DE::Stream {
  public:
    explicit ShortSource(LONGLONG limit) : data_(Pattern(static_cast<size_t>(limit))) {}
    DWORD Read(void* buffer, DWORD count) override {
        DWORD n = static_cast<DWORD>(std::min<LONGLONG>(count, static_cast<LONGLONG>(data_.size()) - pos_));
        std::copy_n(data_.begin() + pos_, n, static_cast<BYTE*>(buffer));
        pos_ += n;
        return n;
    }
    DWORD Write(const void*, DWORD) override { return 0; }
    LONGLONG Seek(LONGLONG offset, DE::SeekOrigin origin) override {
        pos_ = origin == DE::soFromBeginning ? offset
               : origin == DE::soFromCurrent ? pos_ + offset
                                             : data_.size() + offset;
        return pos_;
    }
    std::vector<BYTE> data_;
    LONGLONG pos_ = 0;
};

TEST_F(MemoryStream, CopyBetweenStreams) {
    auto bytes = Pattern(150000); // more than two chunks of the transfer buffer
    MemoryrStream source(static_cast<const void*>(bytes.data()), 150000);
    source.SetPosition(1234);
    MemoryrStream target;
    EXPECT_EQ(target.CopyFrom(source, 0), 150000);
    EXPECT_EQ(target.ToString(), source.ToString());
    EXPECT_EQ(target.CopyFrom(source, -5), 0);

    source.SetPosition(100);
    MemoryrStream part;
    EXPECT_EQ(source.CopyTo(part, 70000), 70000);
    EXPECT_TRUE(std::equal(bytes.begin() + 100, bytes.begin() + 70100, part.Memory()));
    MemoryrStream whole;
    EXPECT_EQ(source.CopyTo(whole, 0), 150000);
    EXPECT_EQ(whole.Size(), 150000);
    EXPECT_TRUE(DebugLines().empty());

    // A source that ends early: only what was read is written and counted.
    ShortSource shortSource(70000);
    MemoryrStream got;
    EXPECT_EQ(got.CopyFrom(shortSource, 100000), 70000);
    EXPECT_EQ(got.Size(), 70000);
    EXPECT_EQ(DebugLines(), std::vector<std::wstring>{L"read buffer error!(DE::Stream::ReadBuffer)\n"});
    MemoryrStream three("abc");
    three.SetPosition(1);
    MemoryrStream rest;
    EXPECT_EQ(three.CopyTo(rest, 10), 2);
    EXPECT_EQ(rest.ToString(), "bc");
}

TEST_F(MemoryStream, CopyWithStandardStreams) {
    auto bytes = Pattern(130000);
    std::istringstream in(std::string(bytes.begin(), bytes.end()));
    MemoryrStream s;
    EXPECT_EQ(s.CopyFrom(in), 130000);
    EXPECT_EQ(s.Size(), 130000);
    s.SetPosition(30000);
    std::ostringstream out;
    EXPECT_EQ(s.CopyTo(out), 100000);
    EXPECT_EQ(out.str(), std::string(bytes.begin() + 30000, bytes.end()));
    std::istringstream nothing;
    EXPECT_EQ(s.CopyFrom(nothing), 0);
}

TEST_F(MemoryStream, BaseReadAndWriteBufferReportShortTransfers) {
    MemoryrStream s("ab");
    s.SetPosition(0);
    char buffer[4] = {};
    s.ReadBuffer(buffer, 4);
    s.ReadBuffer(buffer, 0);
    s.ReadBuffer(nullptr, 4);
    char fixed[2];
    MemoryrStream full(fixed, 2, true);
    full.SetPosition(2);
    full.WriteBuffer("x", 1);
    EXPECT_EQ(DebugLines(),
              (std::vector<std::wstring>{L"read buffer error!(DE::Stream::ReadBuffer)\n",
                                         L"Can not set capacity!(DE::MemoryrStream::SetCapacity)\n",
                                         L"write buffer error!(DE::Stream::WriteBuffer)\n"}));
}

TEST_F(MemoryStream, SavingAndLoading) {
    ScopedMachine machine(MachineBuilder().CodePage(936));
    std::filesystem::create_directories(machine.Map(L"C:\\data"));
    platform::testing::ClearCaptured("debug");

    MemoryrStream s("payload");
    s.SaveToFile(std::string("C:\\data\\\xCA\xFD\xBE\xDD.bin")); // "数据.bin" in code page 936
    std::ifstream in(machine.Map(L"C:\\data\\\x6570\x636E.bin"), std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "payload");

    MemoryrStream loaded("old content");
    loaded.LoadFromFile(std::wstring(L"C:\\DATA\\\x6570\x636E.bin"));
    EXPECT_EQ(loaded.ToString(), "payload");
    EXPECT_EQ(loaded.Position(), 7);

    // An empty stream truncates the file.
    MemoryrStream empty;
    empty.SaveToFile(std::wstring(L"C:\\data\\\x6570\x636E.bin"));
    EXPECT_EQ(std::filesystem::file_size(machine.Map(L"C:\\data\\\x6570\x636E.bin")), 0u);

    loaded.LoadFromFile(std::wstring(L"C:\\data\\missing.bin"));
    EXPECT_EQ(loaded.Size(), 0);
    loaded.Assign("x");
    loaded.LoadFromFile(std::string("C:\\data"));
    EXPECT_EQ(loaded.Size(), 0);
    EXPECT_TRUE(DebugLines().empty());

    s.SaveToFile(std::wstring(L"C:\\no folder\\x.bin"));
    EXPECT_EQ(DebugLines(), std::vector<std::wstring>{L"write buffer error!(DE::Stream::WriteBuffer)\n"});

    MemoryrStream target;
    s.SaveToStream(target);
    MemoryrStream copy("x");
    copy.LoadFromStream(target);
    EXPECT_EQ(copy.ToString(), "payload");
}

} // namespace

} // namespace de_memoryr_stream_test
