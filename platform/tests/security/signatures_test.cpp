#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "code_signing.h"
#include "machine_builder.h"
#include "platform/testing.h"
#include "windows.h"

using platform::testing::ScopedMachine;

namespace {

const std::string kMaker = "Quarion Technologies Co., Ltd.";

struct Verified {
    LONG result;
    std::wstring signer;  // simple display name, empty when the state has no signer
    std::wstring subject; // RDN form
};

Verified Verify(const std::wstring& path) {
    WINTRUST_FILE_INFO file{};
    file.cbStruct = sizeof(file);
    file.pcwszFilePath = path.c_str();
    WINTRUST_DATA data{};
    data.cbStruct = sizeof(data);
    data.dwUIChoice = WTD_UI_NONE;
    data.fdwRevocationChecks = WTD_REVOKE_NONE;
    data.dwUnionChoice = WTD_CHOICE_FILE;
    data.pFile = &file;
    data.dwStateAction = WTD_STATEACTION_VERIFY;
    data.dwProvFlags = WTD_CACHE_ONLY_URL_RETRIEVAL;
    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    Verified v{WinVerifyTrust(reinterpret_cast<HWND>(-1), &action, &data), L"", L""};
    CRYPT_PROVIDER_DATA* provider = WTHelperProvDataFromStateData(data.hWVTStateData);
    CRYPT_PROVIDER_SGNR* signer = provider ? WTHelperGetProvSignerFromChain(provider, 0, FALSE, 0) : nullptr;
    CRYPT_PROVIDER_CERT* cert = signer ? WTHelperGetProvCertFromChain(signer, 0) : nullptr;
    if (cert) {
        WCHAR name[256];
        CertGetNameStringW(cert->pCert, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, name, 256);
        v.signer = name;
        CertGetNameStringW(cert->pCert, CERT_NAME_RDN_TYPE, 0, nullptr, name, 256);
        v.subject = name;
    }
    data.dwStateAction = WTD_STATEACTION_CLOSE;
    EXPECT_EQ(WinVerifyTrust(reinterpret_cast<HWND>(-1), &action, &data), 0);
    return v;
}

// The signer's name as the embedded signature tells it, without judging it.
std::wstring SignerOfMessage(const std::wstring& path) {
    HCERTSTORE store = nullptr;
    HCRYPTMSG msg = nullptr;
    DWORD encoding = 0, content = 0, format = 0;
    if (!CryptQueryObject(CERT_QUERY_OBJECT_FILE, path.c_str(), CERT_QUERY_CONTENT_FLAG_PKCS7_SIGNED_EMBED,
                          CERT_QUERY_FORMAT_FLAG_BINARY, 0, &encoding, &content, &format, &store, &msg,
                          nullptr))
        return L"<no signature>";
    DWORD size = 0;
    EXPECT_TRUE(CryptMsgGetParam(msg, CMSG_SIGNER_INFO_PARAM, 0, nullptr, &size));
    std::vector<BYTE> block(size);
    EXPECT_TRUE(CryptMsgGetParam(msg, CMSG_SIGNER_INFO_PARAM, 0, block.data(), &size));
    auto* info = reinterpret_cast<CMSG_SIGNER_INFO*>(block.data());
    CERT_INFO wanted{};
    wanted.Issuer = info->Issuer;
    wanted.SerialNumber = info->SerialNumber;
    PCCERT_CONTEXT cert =
        CertFindCertificateInStore(store, encoding, 0, CERT_FIND_SUBJECT_CERT, &wanted, nullptr);
    std::wstring name = L"<no certificate>";
    if (cert) {
        DWORD n = CertGetNameStringW(cert, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, nullptr, 0);
        std::vector<WCHAR> text(n);
        CertGetNameStringW(cert, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, text.data(), n);
        name = text.data();
        CertFreeCertificateContext(cert);
    }
    CertCloseStore(store, 0);
    CryptMsgClose(msg);
    return name;
}

} // namespace

TEST(Signatures, AFileVerifiesOnlyUnchangedAndFromATrustedSigner) {
    ScopedMachine m;
    auto install = [&](const std::wstring& path) {
        platform::testing::WriteBytes(m.Map(path), "program bytes");
    };
    install(L"C:\\Apps\\Signed.exe");
    install(L"C:\\Apps\\Changed.exe");
    install(L"C:\\Apps\\Stranger.exe");
    install(L"C:\\Apps\\Unsigned.exe");
    auto maker = platform::testing::CodeSigner(kMaker, kMaker, "CN");
    platform::testing::SignFile(L"C:\\Apps\\Signed.exe", maker);
    platform::testing::SignFile(L"C:\\Apps\\Changed.exe", maker);
    platform::testing::WriteBytes(m.Map(L"C:\\Apps\\Changed.exe"), "program bytes, patched");
    platform::testing::SignFile(L"C:\\Apps\\Stranger.exe", platform::testing::UntrustedCodeSigner(kMaker));

    const std::wstring maker16 = L"Quarion Technologies Co., Ltd.";
    struct Case {
        const wchar_t* path;
        LONG result;
        std::wstring signer;
        std::wstring messageSigner;
    } cases[] = {
        {L"C:\\Apps\\Signed.exe", 0, maker16, maker16},
        {L"c:\\apps\\signed.EXE", 0, maker16, maker16},
        {L"C:\\Apps\\Changed.exe", TRUST_E_BAD_DIGEST, L"", maker16},
        {L"C:\\Apps\\Stranger.exe", CERT_E_UNTRUSTEDROOT, maker16, maker16},
        {L"C:\\Apps\\Unsigned.exe", TRUST_E_NOSIGNATURE, L"", L"<no signature>"},
    };
    for (const auto& c : cases) {
        Verified v = Verify(c.path);
        EXPECT_EQ(v.result, c.result) << c.path;
        EXPECT_EQ(v.signer, c.signer) << c.path;
        EXPECT_EQ(SignerOfMessage(c.path), c.messageSigner) << c.path;
    }
    EXPECT_EQ(Verify(L"C:\\Apps\\Signed.exe").subject,
              L"C=CN, O=Quarion Technologies Co., Ltd., CN=Quarion Technologies Co., Ltd.");
}

TEST(Signatures, AnEmbeddedSignatureTravelsWithTheFileAndTheX500FormQuotesItsValues) {
    ScopedMachine m;
    auto maker = platform::testing::CodeSigner(kMaker, kMaker, "CN");
    std::string signedBytes = platform::testing::EmbedSignature("program bytes", maker);
    platform::testing::WriteBytes(m.Map(L"C:\\Copies\\Setup.exe"), signedBytes);
    std::string patched = signedBytes;
    patched[0] = 'P';
    platform::testing::WriteBytes(m.Map(L"C:\\Copies\\Patched.exe"), patched);
    platform::testing::WriteBytes(m.Map(L"C:\\Copies\\Cut.exe"),
                                  signedBytes.substr(0, signedBytes.size() - 3));

    Verified v = Verify(L"C:\\Copies\\Setup.exe");
    EXPECT_EQ(v.result, 0);
    EXPECT_EQ(v.signer, L"Quarion Technologies Co., Ltd.");
    EXPECT_EQ(SignerOfMessage(L"C:\\Copies\\Setup.exe"), L"Quarion Technologies Co., Ltd.");
    EXPECT_EQ(Verify(L"C:\\Copies\\Patched.exe").result, TRUST_E_BAD_DIGEST);
    EXPECT_EQ(Verify(L"C:\\Copies\\Cut.exe").result, TRUST_E_NOSIGNATURE);

    // The X.500 string form quotes a value holding a separator, so a name cannot pose as another part.
    auto odd = platform::testing::CodeSigner("Evil \"Q\"", "Evil, CN=Quarion", "CN");
    platform::testing::WriteBytes(m.Map(L"C:\\Copies\\Odd.exe"), platform::testing::EmbedSignature("x", odd));
    WINTRUST_FILE_INFO file{};
    file.cbStruct = sizeof(file);
    file.pcwszFilePath = L"C:\\Copies\\Odd.exe";
    WINTRUST_DATA data{};
    data.cbStruct = sizeof(data);
    data.dwUIChoice = WTD_UI_NONE;
    data.dwUnionChoice = WTD_CHOICE_FILE;
    data.pFile = &file;
    data.dwStateAction = WTD_STATEACTION_VERIFY;
    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    ASSERT_EQ(WinVerifyTrust(reinterpret_cast<HWND>(-1), &action, &data), 0);
    CRYPT_PROVIDER_DATA* provider = WTHelperProvDataFromStateData(data.hWVTStateData);
    CRYPT_PROVIDER_CERT* cert =
        WTHelperGetProvCertFromChain(WTHelperGetProvSignerFromChain(provider, 0, FALSE, 0), 0);
    DWORD format = CERT_X500_NAME_STR;
    WCHAR name[256];
    CertGetNameStringW(cert->pCert, CERT_NAME_RDN_TYPE, 0, &format, name, 256);
    EXPECT_EQ(std::wstring(name), L"C=CN, O=\"Evil, CN=Quarion\", CN=\"Evil \"\"Q\"\"\"");
    data.dwStateAction = WTD_STATEACTION_CLOSE;
    WinVerifyTrust(reinterpret_cast<HWND>(-1), &action, &data);
}
