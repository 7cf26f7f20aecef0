#include <gtest/gtest.h>

#include <fstream>

#include "CryptBase.h"
#include "machine_builder.h"
#include "platform/testing.h"
#include "windows.h"

using platform::testing::CapturedTexts;
using platform::testing::ClearCaptured;
using platform::testing::ScopedMachine;

namespace {

std::string Hex(const unsigned char* p, size_t n) {
    static const char d[] = "0123456789ABCDEF";
    std::string s;
    for (size_t i = 0; i < n; ++i)
        s += {d[p[i] >> 4], d[p[i] & 15]};
    return s;
}

const std::string kEmptySha256 = "E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855";

TEST(Hashing, KnownVectorsInUpperCase) {
    EXPECT_EQ(DE::GetStringMd5Hex("abc"), "900150983CD24FB0D6963F7D28E17F72");
    EXPECT_EQ(DE::GetStringSha1Hex("abc"), "A9993E364706816ABA3E25717850C26C9CD0D89D");
    EXPECT_EQ(DE::GetStringSha256Hex("abc"),
              "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD");
    const std::string withZero("a\0b", 3);
    EXPECT_EQ(DE::GetBufferSha1Hex(withZero.data(), 3), DE::GetStringSha1Hex(withZero));
    EXPECT_EQ(DE::GetStringMd5("abc").size(), 16u);
    EXPECT_EQ(DE::GetStringSha256("abc").size(), 32u);
}

TEST(Hashing, EmptyInputGivesAnEmptyResult) {
    EXPECT_EQ(DE::GetBufferSha256Hex("x", 0), "");
    EXPECT_EQ(DE::GetBufferMd5(nullptr, 5), "");
    EXPECT_EQ(DE::GetStringSha256Hex(""), "");
    EXPECT_EQ(DE::GetStringSha1(""), "");
}

TEST(Hashing, IncrementalObjectAndItsMisuse) {
    ClearCaptured("debug");
    DE::CryptSHA256 hash;
    hash.Update("abc");
    EXPECT_EQ(CapturedTexts("debug"),
              std::vector<std::wstring>{L"WincryptUpdate fail(DE::CryptBase::Update)\n"});
    hash.Final(nullptr); // writes nothing at all
    EXPECT_EQ(CapturedTexts("debug").size(), 1u);

    hash.Init();
    hash.Update("ab");
    hash.Update(std::string("c"));
    unsigned char digest[32];
    hash.Final(digest);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(digest), 32), DE::GetStringSha256("abc"));
    // A finished hash takes no more data until it is reset.
    hash.Update("more");
    EXPECT_EQ(CapturedTexts("debug").size(), 2u);
    hash.Reset();
    hash.Init();
    hash.Final(digest);
    EXPECT_EQ(Hex(digest, 32), kEmptySha256);
}

TEST(Hashing, WithoutCryptoApiTheDigestIsZeros) {
    ClearCaptured("debug");
    platform::testing::FailNext("CryptCreateHash", static_cast<DWORD>(NTE_BAD_ALGID));
    EXPECT_EQ(DE::GetStringMd5Hex("abc"), std::string(32, '0'));
    auto lines = CapturedTexts("debug");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], L"WincryptUpdate fail(DE::CryptBase::Update)\n");
    EXPECT_EQ(lines[1], L"WincryptFinal fail(DE::CryptBase::Final)\n");
}

TEST(Hashing, FilesWholeAndAcrossBlocks) {
    ScopedMachine m;
    std::filesystem::create_directories(m.Map(L"C:\\data"));
    std::ofstream(m.Map(L"C:\\data\\empty.bin"));
    std::string content(8193, '\0');
    for (size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>(i * 7);
    std::ofstream(m.Map(L"C:\\data\\odd.bin"), std::ios::binary) << content;

    EXPECT_EQ(DE::GetFileSha256Hex(std::wstring(L"C:\\data\\empty.bin")), kEmptySha256);
    EXPECT_EQ(DE::GetFileSha256Hex(std::string("C:\\data\\empty.bin")), kEmptySha256);
    EXPECT_EQ(DE::GetFileSha256Hex(std::wstring(L"c:\\DATA\\odd.bin")), DE::GetStringSha256Hex(content));
    EXPECT_EQ(DE::GetFileMd5Hex(std::string("C:\\data\\odd.bin")), DE::GetStringMd5Hex(content));
    EXPECT_EQ(DE::GetFileMd5(std::wstring(L"C:\\data\\odd.bin")), DE::GetStringMd5(content));
    EXPECT_EQ(DE::GetFileSha1Hex(std::string("C:\\data\\odd.bin")), DE::GetStringSha1Hex(content));
    EXPECT_EQ(DE::GetFileSha1(std::wstring(L"C:\\Data\\odd.bin")), DE::GetStringSha1(content));
}

// The SHA-1 file forms open without sharing; the MD5 and SHA-256 forms share reading and writing.
TEST(Hashing, FileOpenAgainstAHandleHeldElsewhere) {
    ScopedMachine m;
    std::ofstream(m.Map(L"C:\\held.txt"), std::ios::binary) << "abc";
    const std::string sha1 = DE::GetStringSha1Hex("abc"), sha256 = DE::GetStringSha256Hex("abc");
    struct Case {
        DWORD access, share;
        bool sha256Reads;
    } cases[] = {
        {GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, true},
        {GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, true},
        {GENERIC_READ, FILE_SHARE_READ, true},
        {GENERIC_READ | GENERIC_WRITE, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "access " << c.access << " share " << c.share);
        HANDLE held = CreateFileW(L"C:\\held.txt", c.access, c.share, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(held, INVALID_HANDLE_VALUE);
        ClearCaptured("debug");
        EXPECT_EQ(DE::GetFileSha1Hex(std::wstring(L"C:\\held.txt")), "");
        EXPECT_EQ(DE::GetFileSha1(std::string("C:\\held.txt")), "");
        EXPECT_TRUE(CapturedTexts("debug").empty()); // the SHA-1 forms fail silently
        EXPECT_EQ(DE::GetFileSha256Hex(std::string("C:\\held.txt")), c.sha256Reads ? sha256 : "");
        EXPECT_EQ(DE::GetFileMd5Hex(std::wstring(L"C:\\held.txt")).empty(), !c.sha256Reads);
        if (!c.sha256Reads) {
            auto lines = CapturedTexts("debug");
            ASSERT_EQ(lines.size(), 2u);
            EXPECT_EQ(lines[0], L"sha256 open faild :C:\\held.txterror code is: 32(DE::GetFileSha256)\n");
        }
        CloseHandle(held);
        EXPECT_EQ(DE::GetFileSha1Hex(std::wstring(L"C:\\held.txt")), sha1);
    }
}

TEST(Hashing, MissingFilesAreReportedOnce) {
    ScopedMachine m;
    ClearCaptured("debug");
    EXPECT_EQ(DE::GetFileMd5Hex(std::string("C:\\none.bin")), "");
    EXPECT_EQ(DE::GetFileSha256(std::wstring(L"C:\\none.bin")), "");
    EXPECT_EQ(DE::GetFileSha1Hex(std::string("C:\\none.bin")), "");    // and writes nothing
    EXPECT_EQ(DE::GetFileSha256Hex(std::wstring(L"C:\\Windows")), ""); // a folder is no file
    auto lines = CapturedTexts("debug");
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], L"getmd5 open faild :C:\\none.binerror code is: 2(DE::GetFileMd5)\n");
    EXPECT_EQ(lines[1], L"sha256 open faild :C:\\none.binerror code is: 2(DE::GetFileSha256)\n");
    EXPECT_EQ(lines[2], L"sha256 open faild :C:\\Windowserror code is: 5(DE::GetFileSha256)\n");
}

} // namespace
