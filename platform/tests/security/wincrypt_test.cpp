#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "machine_builder.h"
#include "platform/testing.h"
#include "windows.h"

namespace wincrypt_test {

namespace {

std::string Hex(const std::vector<BYTE>& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (BYTE b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

std::vector<BYTE> Digest(DWORD provType, ALG_ID alg, const std::vector<std::string>& pieces) {
    HCRYPTPROV prov = 0;
    HCRYPTHASH hash = 0;
    EXPECT_TRUE(CryptAcquireContextW(&prov, nullptr, nullptr, provType, CRYPT_VERIFYCONTEXT));
    EXPECT_TRUE(CryptCreateHash(prov, alg, 0, 0, &hash));
    for (const auto& piece : pieces)
        EXPECT_TRUE(CryptHashData(hash, reinterpret_cast<const BYTE*>(piece.data()), piece.size(), 0));
    DWORD len = 0;
    EXPECT_TRUE(CryptGetHashParam(hash, HP_HASHVAL, nullptr, &len, 0));
    std::vector<BYTE> out(len);
    EXPECT_TRUE(CryptGetHashParam(hash, HP_HASHVAL, out.data(), &len, 0));
    EXPECT_TRUE(CryptDestroyHash(hash));
    EXPECT_TRUE(CryptReleaseContext(prov, 0));
    return out;
}

TEST(CryptoApiHash, KnownVectorsInPieces) {
    struct Case {
        DWORD prov;
        ALG_ID alg;
        std::vector<std::string> pieces;
        const char* hex;
    } cases[] = {
        {PROV_RSA_FULL, CALG_MD5, {"a", "bc"}, "900150983cd24fb0d6963f7d28e17f72"},
        {PROV_RSA_FULL, CALG_SHA1, {"abc"}, "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {PROV_RSA_AES, CALG_SHA_256, {}, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {PROV_RSA_AES,
         CALG_SHA_256,
         {"ab", "", "c"},
         "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Hex(Digest(c.prov, c.alg, c.pieces)), c.hex) << c.alg;
}

TEST(CryptoApiHash, RefusesWhatTheProviderCannotDo) {
    HCRYPTPROV prov = 0;
    HCRYPTHASH hash = 0;
    EXPECT_FALSE(CryptAcquireContextW(&prov, nullptr, nullptr, 99, CRYPT_VERIFYCONTEXT));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(NTE_BAD_PROV_TYPE));
    EXPECT_FALSE(CryptAcquireContextW(&prov, L"container", nullptr, PROV_RSA_FULL, 0));
    ASSERT_TRUE(CryptAcquireContextW(&prov, nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT));
    // SHA-2 needs the AES provider type.
    EXPECT_FALSE(CryptCreateHash(prov, CALG_SHA_256, 0, 0, &hash));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(NTE_BAD_ALGID));
    ASSERT_TRUE(CryptCreateHash(prov, CALG_MD5, 0, 0, &hash));

    DWORD len = 4;
    BYTE small[4];
    EXPECT_FALSE(CryptGetHashParam(hash, HP_HASHVAL, small, &len, 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MORE_DATA));
    EXPECT_EQ(len, 16u);
    // A too-small buffer does not finish the hash; reading the value does.
    EXPECT_TRUE(CryptHashData(hash, reinterpret_cast<const BYTE*>("x"), 1, 0));
    BYTE value[16];
    EXPECT_TRUE(CryptGetHashParam(hash, HP_HASHVAL, value, &len, 0));
    EXPECT_FALSE(CryptHashData(hash, reinterpret_cast<const BYTE*>("x"), 1, 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(NTE_BAD_HASH_STATE));

    EXPECT_TRUE(CryptDestroyHash(hash));
    EXPECT_FALSE(CryptDestroyHash(hash));
    EXPECT_FALSE(CryptHashData(hash, value, 1, 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(NTE_BAD_HASH));
    EXPECT_TRUE(CryptReleaseContext(prov, 0));
    EXPECT_FALSE(CryptCreateHash(prov, CALG_MD5, 0, 0, &hash));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(NTE_BAD_UID));
}

TEST(CryptoApiHash, FailPointsReachCallers) {
    HCRYPTPROV prov = 0;
    platform::testing::FailNext("CryptAcquireContextW", static_cast<DWORD>(NTE_BAD_KEYSET));
    EXPECT_FALSE(CryptAcquireContextW(&prov, nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(NTE_BAD_KEYSET));
    ASSERT_TRUE(CryptAcquireContextW(&prov, nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT));
    BYTE a[32] = {}, b[32] = {};
    EXPECT_TRUE(CryptGenRandom(prov, sizeof a, a));
    EXPECT_TRUE(CryptGenRandom(prov, sizeof b, b));
    EXPECT_NE(std::string(a, a + 32), std::string(b, b + 32));
    EXPECT_TRUE(CryptReleaseContext(prov, 0));
}

} // namespace

} // namespace wincrypt_test
