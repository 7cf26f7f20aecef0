#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>

#include "ProtectedData.h"
#include "machine_builder.h"
#include "platform/testing.h"
#include "platform/machine.h"
#include "windows.h"

using platform::testing::CapturedTexts;
using platform::testing::ClearCaptured;
using platform::testing::MachineBuilder;
using platform::testing::ScopedMachine;

namespace {

TEST(ProtectedData, RoundTripInEitherCase) {
    ScopedMachine m;
    const std::string plain("pass\0word\xff", 10);
    std::string text, back;
    ASSERT_TRUE(DE::EncryptData(plain, text));
    EXPECT_FALSE(text.empty());
    EXPECT_TRUE(std::all_of(text.begin(), text.end(),
                            [](char c) { return std::isdigit(c) || (c >= 'A' && c <= 'F'); }));
    ASSERT_TRUE(DE::DecryptData(text, back));
    EXPECT_EQ(back, plain);
    std::string lower = text;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](char c) { return char(std::tolower(c)); });
    back.clear();
    ASSERT_TRUE(DE::DecryptData(lower, back));
    EXPECT_EQ(back, plain);
}

TEST(ProtectedData, MalformedTextIsRefusedAndOutKept) {
    ScopedMachine m;
    std::string valid;
    ASSERT_TRUE(DE::EncryptData("x", valid));
    const std::string cases[] = {valid.substr(1), "0G", "0 ", std::string(3002, 'A')};
    for (const auto& text : cases) {
        ClearCaptured("debug");
        std::string out = "kept";
        EXPECT_FALSE(DE::DecryptData(text, out)) << text.size();
        EXPECT_EQ(out, "kept");
        EXPECT_EQ(CapturedTexts("debug"),
                  std::vector<std::wstring>{L"RSAKey HexStringToByte failed.(DE::DecryptData)\n"});
    }
    // The longest text that decodes at all: it reaches the unprotect step and fails there.
    ClearCaptured("debug");
    std::string out;
    EXPECT_FALSE(DE::DecryptData(std::string(3000, 'A'), out));
    EXPECT_EQ(
        CapturedTexts("debug"),
        std::vector<std::wstring>{L"[natural base clipboard] Decryption failure : 13(DE::DecryptData)\n"});
}

TEST(ProtectedData, AnotherEntropyCannotOpenIt) {
    ScopedMachine m;
    std::string text;
    ASSERT_TRUE(DE::EncryptData("secret", text));
    // The same machine configured with another entropy.
    auto facts = platform::Machine::Current().Facts();
    facts["bedrock"]["protectedDataEntropy"] = std::string(43, 'Z');
    std::ofstream(m.Root() / "machine.json") << facts.dump();
    platform::Machine::Current().Reload();
    std::string out;
    ClearCaptured("debug");
    EXPECT_FALSE(DE::DecryptData(text, out));
    EXPECT_EQ(
        CapturedTexts("debug"),
        std::vector<std::wstring>{L"[natural base clipboard] Decryption failure : 13(DE::DecryptData)\n"});
    ASSERT_TRUE(DE::EncryptData("secret", text));
    EXPECT_TRUE(DE::DecryptData(text, out));
    EXPECT_EQ(out, "secret");
}

TEST(ProtectedData, FailuresOfTheProtectionCall) {
    ScopedMachine m;
    std::string out = "kept";
    ClearCaptured("debug");
    platform::testing::FailNext("CryptProtectData", ERROR_NOT_ENOUGH_MEMORY);
    EXPECT_FALSE(DE::EncryptData("x", out));
    EXPECT_EQ(out, "kept");
    // Over 4096 bytes of blob cannot be carried.
    EXPECT_FALSE(DE::EncryptData(std::string(5000, 'x'), out));
    EXPECT_EQ(out, "kept");
    EXPECT_EQ(
        CapturedTexts("debug"),
        (std::vector<std::wstring>{L"[natural base clipboard] Encryption failure : 8(DE::EncryptData)\n",
                                   L"ByteToHexString Error(DE::EncryptData)\n"}));
}

} // namespace
