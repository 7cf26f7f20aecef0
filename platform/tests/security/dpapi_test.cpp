#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "machine_builder.h"
#include "windows.h"

using platform::testing::MachineBuilder;
using platform::testing::ScopedMachine;

namespace {

DATA_BLOB Blob(const std::string& s) {
    return DATA_BLOB{static_cast<DWORD>(s.size()), reinterpret_cast<BYTE*>(const_cast<char*>(s.data()))};
}

std::string Take(DATA_BLOB& blob) {
    std::string s(reinterpret_cast<char*>(blob.pbData), blob.cbData);
    LocalFree(blob.pbData);
    blob = {};
    return s;
}

bool Protect(const std::string& plain, const std::string* entropy, DWORD flags, std::string& out,
             LPCWSTR description = nullptr) {
    DATA_BLOB in = Blob(plain), ent = entropy ? Blob(*entropy) : DATA_BLOB{}, blob{};
    if (!CryptProtectData(&in, description, entropy ? &ent : nullptr, nullptr, nullptr, flags, &blob))
        return false;
    out = Take(blob);
    return true;
}

bool Unprotect(const std::string& protectedBlob, const std::string* entropy, std::string& out,
               std::wstring* description = nullptr) {
    DATA_BLOB in = Blob(protectedBlob), ent = entropy ? Blob(*entropy) : DATA_BLOB{}, plain{};
    LPWSTR descr = nullptr;
    if (!CryptUnprotectData(&in, description ? &descr : nullptr, entropy ? &ent : nullptr, nullptr, nullptr,
                            0, &plain))
        return false;
    if (descr) {
        *description = descr;
        LocalFree(descr);
    }
    out = Take(plain);
    return true;
}

TEST(DataProtection, RoundTripsWithEntropyAndDescription) {
    ScopedMachine m;
    const std::string entropy("salt\0x", 6), plain("se\0cret", 7);
    for (DWORD flags : {DWORD{0}, DWORD{CRYPTPROTECT_LOCAL_MACHINE}}) {
        std::string blob, back;
        std::wstring description;
        ASSERT_TRUE(Protect(plain, &entropy, flags, blob, L"note"));
        EXPECT_EQ(blob.find("se"), std::string::npos);
        ASSERT_TRUE(Unprotect(blob, &entropy, back, &description));
        EXPECT_EQ(back, plain);
        EXPECT_EQ(description, L"note");
    }
    std::string empty, back = "x";
    ASSERT_TRUE(Protect("", nullptr, 0, empty));
    ASSERT_TRUE(Unprotect(empty, nullptr, back));
    EXPECT_EQ(back, "");
}

TEST(DataProtection, RefusesWrongEntropyAndAnyChangedByte) {
    ScopedMachine m;
    const std::string entropy = "right", wrong = "wrong";
    std::string blob, out;
    ASSERT_TRUE(Protect("payload", &entropy, CRYPTPROTECT_LOCAL_MACHINE, blob));
    EXPECT_FALSE(Unprotect(blob, &wrong, out));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_DATA));
    EXPECT_FALSE(Unprotect(blob, nullptr, out));
    for (size_t i = 0; i < blob.size(); ++i) {
        std::string changed = blob;
        changed[i] ^= 0x01;
        EXPECT_FALSE(Unprotect(changed, &entropy, out)) << i;
    }
    EXPECT_FALSE(Unprotect(blob.substr(0, blob.size() - 1), &entropy, out));
    EXPECT_FALSE(Unprotect(blob.substr(0, 20), &entropy, out));
}

TEST(DataProtection, KeysBelongToTheMachineAndTheUser) {
    std::string machineBlob, userBlob, out;
    {
        ScopedMachine a(MachineBuilder().User(L"Alice", L"S-1-5-21-1-2-3-1001"));
        ASSERT_TRUE(Protect("m", nullptr, CRYPTPROTECT_LOCAL_MACHINE, machineBlob));
        ASSERT_TRUE(Protect("u", nullptr, 0, userBlob));
        struct stat st {};
        ASSERT_EQ(::stat((a.Root() / "dpapi/machine.key").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
    ScopedMachine b;
    EXPECT_FALSE(Unprotect(machineBlob, nullptr, out));
    EXPECT_FALSE(Unprotect(userBlob, nullptr, out));
}

} // namespace
