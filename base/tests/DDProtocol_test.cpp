#include <gtest/gtest.h>

#include <fstream>
#include <memory>

#include "DDProtocol.h"
#include "machine_builder.h"
#include "windows.h"

using platform::testing::ScopedMachine;

namespace {

std::string Encoded(const std::string& plain) {
    unsigned char* out = nullptr;
    unsigned int length = 0;
    EXPECT_EQ(DDProtocol::Encode(plain.data(), static_cast<unsigned int>(plain.size()), out, length), 1);
    std::string container(reinterpret_cast<char*>(out), length);
    delete[] out;
    return container;
}

// 1 and the plaintext, or 0 and "(null)" / "(untouched)" for what out holds afterwards.
std::pair<int, std::string> Decoded(std::string container) {
    char sentinel = 0;
    char* out = &sentinel;
    unsigned int length = 0;
    int result = DDProtocol::Decode(reinterpret_cast<unsigned char*>(container.data()),
                                    static_cast<unsigned int>(container.size()), out, length);
    if (result != 1)
        return {result, out == nullptr ? "(null)" : out == &sentinel ? "(untouched)" : "(buffer)"};
    std::string plain(out, length);
    delete[] out;
    return {result, plain};
}

TEST(Container, SizesAndRoundTrips) {
    ScopedMachine m;
    struct Case {
        size_t plain, container;
    } cases[] = {{1, 272}, {15, 272}, {16, 288}, {17, 288}, {4096, 4368}};
    for (const auto& c : cases) {
        std::string plain(c.plain, '\0');
        for (size_t i = 0; i < plain.size(); ++i)
            plain[i] = static_cast<char>(i * 31 + 1);
        std::string container = Encoded(plain);
        EXPECT_EQ(container.size(), c.container);
        EXPECT_EQ(Decoded(container), std::make_pair(1, plain));
    }
    // A whole block of padding follows a plaintext of 16 bytes.
    std::string sixteen = Encoded(std::string(16, 'a'));
    EXPECT_EQ(Decoded(sixteen.substr(0, 272)).first, 0);

    unsigned char* out = nullptr;
    unsigned int length = 0;
    EXPECT_EQ(DDProtocol::Encode(nullptr, 5, out, length), 0);
    EXPECT_EQ(DDProtocol::Encode("x", 0, out, length), 0);
    EXPECT_EQ(out, nullptr);
}

TEST(Container, HeaderIsRandomAndOnlyTheIvCounts) {
    ScopedMachine m;
    const std::string plain = "0123456789abcdef0123456789ABCDEF!";
    std::string a = Encoded(plain), b = Encoded(plain);
    EXPECT_NE(a.substr(0, 256), b.substr(0, 256));
    EXPECT_NE(a.substr(256), b.substr(256));

    std::string filler = a;
    for (size_t i = 0; i < 256; ++i)
        if (i < 100 || i >= 116)
            filler[i] ^= 0x5A;
    EXPECT_EQ(Decoded(filler), std::make_pair(1, plain));

    for (size_t i = 100; i < 116; ++i) {
        std::string iv = a;
        iv[i] ^= 0x01;
        std::string expected = plain;
        expected[i - 100] ^= 0x01;
        EXPECT_EQ(Decoded(iv), std::make_pair(1, expected)) << i;
    }
}

TEST(Container, DamagedContainersAreRefused) {
    ScopedMachine m;
    std::string container = Encoded("hello");
    EXPECT_EQ(Decoded(container.substr(0, 271)), std::make_pair(0, std::string("(untouched)")));
    EXPECT_EQ(Decoded(container + std::string(8, 'x')), std::make_pair(0, std::string("(null)")));

    // Bad padding: craft last blocks whose plaintext ends in 0, 17, or unequal padding bytes, by
    // enciphering a full block that looks like it and dropping the real padding block.
    for (std::string lastBlock : {std::string(15, 'a') + '\0', std::string(15, 'a') + '\x11',
                                  std::string(13, 'a') + "\x02\x03\x03"}) {
        std::string crafted = Encoded(lastBlock);
        crafted.resize(272);
        EXPECT_EQ(Decoded(crafted), std::make_pair(0, std::string("(null)")));
    }
    // The padding check is all a reader has: an IV byte changed under the padding is refused at
    // once, while a changed cipher byte scrambles its whole block, which then ends in valid padding
    // about once in 256 draws of the IV. Such a container may be opened, but never as what was sealed.
    std::string iv = container;
    iv[100 + 15] ^= 0x40;
    EXPECT_EQ(Decoded(iv), std::make_pair(0, std::string("(null)")));
    std::string scrambled = container;
    scrambled[256 + 15] ^= 0x40;
    EXPECT_NE(Decoded(scrambled), std::make_pair(1, std::string("hello")));
}

TEST(Container, FileSizeBoundsOfTheReader) {
    ScopedMachine m;
    const size_t kMax = 15u * 1024 * 1024;
    // A plaintext of kMax - 256 - 1 bytes gives a container of exactly kMax bytes.
    std::string largest(kMax - 257, '\0');
    largest[0] = '<';
    largest.back() = '>';
    platform::testing::WriteBytes(m.Map(L"C:\\cfg\\max.dat"), Encoded(largest));
    platform::testing::WriteBytes(m.Map(L"C:\\cfg\\over.dat"), Encoded(largest + std::string(16, 'x')));
    platform::testing::WriteBytes(m.Map(L"C:\\cfg\\short.dat"), Encoded("x").substr(0, 271));
    EXPECT_EQ(std::filesystem::file_size(m.Map(L"C:\\cfg\\max.dat")), kMax);
    EXPECT_EQ(std::filesystem::file_size(m.Map(L"C:\\cfg\\over.dat")), kMax + 16);

    EXPECT_EQ(DDProtocol::DecryXmlFile(L"C:\\cfg\\max.dat"), largest);
    EXPECT_EQ(DDProtocol::DecryXmlFile(L"C:\\cfg\\over.dat"), "");
    EXPECT_EQ(DDProtocol::DecryXmlFile(L"C:\\cfg\\short.dat"), "");
    EXPECT_EQ(DDProtocol::DecryXmlFile(L"C:\\cfg\\missing.dat"), "");
    EXPECT_EQ(DDProtocol::DecryXmlFile(L""), "");
    EXPECT_EQ(DDProtocol::GetQRFileSize("C:\\cfg\\short.dat"), 271u);
    EXPECT_EQ(DDProtocol::GetQRFileSize("C:\\cfg\\missing.dat"), 0u);
}

TEST(Container, FileWritersAndTheirResults) {
    ScopedMachine m;
    const std::string xml("<a>\0<b/></a>", 12);
    EXPECT_EQ(DDProtocol::EncryXmlFile(L"C:\\cfg\\x.dat", xml), 0); // no folder: the write fails
    std::filesystem::create_directories(m.Map(L"C:\\cfg"));
    EXPECT_EQ(DDProtocol::EncryXmlFile(L"C:\\cfg\\x.dat", xml), 1);
    EXPECT_EQ(DDProtocol::EncryXmlFile(L"C:\\cfg\\y.dat", ""), 0);
    EXPECT_EQ(DDProtocol::EncryXmlFile(L"", xml), 0);
    EXPECT_EQ(DDProtocol::DecryXmlFile(L"C:\\cfg\\x.dat"), xml);

    platform::testing::WriteBytes(m.Map(L"C:\\cfg\\plain.xml"), "<plain/>");
    platform::testing::WriteBytes(m.Map(L"C:\\cfg\\empty.xml"), "");
    EXPECT_EQ(DDProtocol::EncryFileEx("C:\\cfg\\plain.xml", "C:\\cfg\\plain.dat"), 0);
    EXPECT_EQ(DDProtocol::EncryFileEx("C:\\cfg\\missing.xml", "C:\\cfg\\m.dat"), 1);
    EXPECT_EQ(DDProtocol::EncryFileEx("C:\\cfg\\empty.xml", "C:\\cfg\\e.dat"), 1);
    EXPECT_EQ(DDProtocol::EncryFileEx("C:\\cfg\\plain.xml", "C:\\nofolder\\p.dat"), 1);
    EXPECT_FALSE(std::filesystem::exists(m.Map(L"C:\\cfg\\m.dat")));

    // The target of the file decoder is UTF-8.
    EXPECT_EQ(DDProtocol::DecryFileEx("C:\\cfg\\plain.dat", "C:\\cfg\\b\xC3\xA4"
                                                            "ck.xml"),
              0);
    std::ifstream back(m.Map(L"C:\\cfg\\b\x00E4\x0063k.xml"));
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(back), {}), "<plain/>");
    EXPECT_EQ(DDProtocol::DecryFileEx("C:\\cfg\\plain.xml", "C:\\cfg\\never.xml"), 1);
    EXPECT_FALSE(std::filesystem::exists(m.Map(L"C:\\cfg\\never.xml")));
    EXPECT_EQ(DDProtocol::DecryFileEx("C:\\cfg\\plain.dat", "C:\\nofolder\\x.xml"), 3);
}

TEST(Container, FileCallsAgainstAHandleHeldElsewhere) {
    ScopedMachine m;
    platform::testing::WriteBytes(m.Map(L"C:\\cfg\\c.dat"), Encoded("<x/>"));
    platform::testing::WriteBytes(m.Map(L"C:\\cfg\\out.xml"), "old");
    // The size comes from an open without access rights, which no share mode stands against.
    HANDLE held =
        CreateFileW(L"C:\\cfg\\c.dat", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    EXPECT_EQ(DDProtocol::GetQRFileSize("C:\\cfg\\c.dat"), 272u);
    CloseHandle(held);
    // The decoder creates its target without sharing: a reader holding it makes that fail.
    held = CreateFileW(L"C:\\cfg\\out.xml", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    EXPECT_EQ(DDProtocol::DecryFileEx("C:\\cfg\\c.dat", "C:\\cfg\\out.xml"), 3);
    CloseHandle(held);
    EXPECT_EQ(DDProtocol::DecryFileEx("C:\\cfg\\c.dat", "C:\\cfg\\out.xml"), 0);
    std::ifstream back(m.Map(L"C:\\cfg\\out.xml"));
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(back), {}), "<x/>");
    EXPECT_EQ(DDProtocol::GetQRFileSize("C:\\cfg"), 0u); // a folder has no file size
}

TEST(Container, TheKeyIsAMachineSetting) {
    std::string container;
    {
        ScopedMachine m;
        container = Encoded("<cfg/>");
    }
    ScopedMachine other(platform::testing::MachineBuilder().Fact("/bedrock/containerKey",
                                                                 "00112233445566778899AABBCCDDEEFF"));
    EXPECT_NE(Decoded(container), std::make_pair(1, std::string("<cfg/>")));
}

} // namespace
