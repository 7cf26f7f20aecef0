// Code signatures: the trust provider (WinVerifyTrust and its helpers) and CryptoAPI's view of a
// file's signature as a signed message and a certificate store, over OpenSSL's CMS. State: the
// verification states, message and store handles in the handle table; the certificate contexts handed
// to callers, each until it is freed.
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/cms.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include "errhandlingapi.h"
#include "platform/failpoints.h"
#include "platform/handles.h"
#include "platform/machine.h"
#include "platform/paths.h"
#include "platform/signatures.h"
#include "platform/text.h"
#include "platform/trust.h"
#include "wincrypt.h"
#include "winerror.h"
#include "wintrust.h"
#include "platform/locking.h"

namespace platform::signatures {

std::optional<std::filesystem::path> SignatureFileOf(const std::wstring& windowsPath) {
    auto mapped = platform::MapPath(windowsPath);
    if (!mapped)
        return std::nullopt;
    std::error_code ec;
    auto relative = std::filesystem::relative(*mapped, platform::Machine::Current().DrivesRoot(), ec);
    if (ec || relative.empty() || *relative.begin() == "..")
        return std::nullopt;
    auto file = platform::Machine::Current().Root() / "signatures" / relative;
    file += ".p7s";
    return file;
}

} // namespace platform::signatures

namespace {

using platform::Fail;

struct CmsFree {
    void operator()(CMS_ContentInfo* c) const { CMS_ContentInfo_free(c); }
};
struct X509Free {
    void operator()(X509* c) const { X509_free(c); }
};
using Cms = std::unique_ptr<CMS_ContentInfo, CmsFree>;
using X509Ptr = std::unique_ptr<X509, X509Free>;

std::vector<BYTE> ReadAll(const std::filesystem::path& path, bool& ok) {
    std::ifstream in(path, std::ios::binary);
    ok = static_cast<bool>(in);
    return std::vector<BYTE>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

template <class T, class F> std::vector<BYTE> Der(T* object, F encode) {
    int n = encode(object, nullptr);
    if (n <= 0)
        return {};
    std::vector<BYTE> out(static_cast<size_t>(n));
    unsigned char* p = out.data();
    encode(object, &p);
    return out;
}

// CryptoAPI keeps serial numbers little-endian.
std::vector<BYTE> SerialLittleEndian(const ASN1_INTEGER* serial) {
    BIGNUM* bn = ASN1_INTEGER_to_BN(serial, nullptr);
    std::vector<BYTE> out(static_cast<size_t>(BN_num_bytes(bn)));
    BN_bn2bin(bn, out.data());
    BN_free(bn);
    std::reverse(out.begin(), out.end());
    if (out.empty())
        out.push_back(0);
    return out;
}

// A certificate context with the data its fields point at. The context is the first member, so a
// PCCERT_CONTEXT handed out is the address of its holder.
struct CertHolder {
    CERT_CONTEXT context{};
    CERT_INFO info{};
    std::vector<BYTE> encoded, serial, issuer, subject;

    explicit CertHolder(X509* cert) {
        encoded = Der(cert, i2d_X509);
        serial = SerialLittleEndian(X509_get0_serialNumber(cert));
        issuer = Der(X509_get_issuer_name(cert), i2d_X509_NAME);
        subject = Der(X509_get_subject_name(cert), i2d_X509_NAME);
        info.dwVersion = static_cast<DWORD>(X509_get_version(cert));
        info.SerialNumber = {static_cast<DWORD>(serial.size()), serial.data()};
        info.Issuer = {static_cast<DWORD>(issuer.size()), issuer.data()};
        info.Subject = {static_cast<DWORD>(subject.size()), subject.data()};
        context.dwCertEncodingType = X509_ASN_ENCODING;
        context.pbCertEncoded = encoded.data();
        context.cbCertEncoded = static_cast<DWORD>(encoded.size());
        context.pCertInfo = &info;
    }
};
static_assert(offsetof(CertHolder, context) == 0, "a context is its holder's address");

// Contexts handed to callers, freed by CertFreeCertificateContext.
locking::Mutex g_contextsLock;
std::set<const CERT_CONTEXT*> g_contexts;

PCCERT_CONTEXT HandOut(X509* cert) {
    auto* holder = new CertHolder(cert);
    locking::MutexLock lock(g_contextsLock);
    g_contexts.insert(&holder->context);
    return &holder->context;
}

// A file's signature as a message: the CMS structure and the certificates it carries.
struct Message : platform::KernelObject {
    const char* Kind() const override { return "CryptMsg"; }
    Cms cms;
};

struct CertStore : platform::KernelObject {
    const char* Kind() const override { return "CertStore"; }
    std::vector<X509Ptr> certs;
};

// A signature embedded at the end of the file itself, as Authenticode sits inside a program file, so
// that it travels with the file (copied, unpacked from an archive): the signed bytes, the DER
// signature, its length (4 bytes, little-endian) and the marker. covered receives the signed length.
std::vector<BYTE> EmbeddedSignature(const std::vector<BYTE>& content, size_t& covered) {
    constexpr size_t markerSize = sizeof(platform::signatures::kEmbeddedMarker) - 1;
    covered = content.size();
    if (content.size() < markerSize + 4 ||
        std::memcmp(content.data() + content.size() - markerSize, platform::signatures::kEmbeddedMarker,
                    markerSize) != 0)
        return {};
    const BYTE* at = content.data() + content.size() - markerSize - 4;
    size_t length = static_cast<size_t>(at[0]) | static_cast<size_t>(at[1]) << 8 |
                    static_cast<size_t>(at[2]) << 16 | static_cast<size_t>(at[3]) << 24;
    if (length == 0 || length > content.size() - markerSize - 4)
        return {};
    covered = content.size() - markerSize - 4 - length;
    return std::vector<BYTE>(content.begin() + static_cast<std::ptrdiff_t>(covered),
                             content.begin() + static_cast<std::ptrdiff_t>(covered + length));
}

// The file's signature: the one the machine keeps beside it, else one embedded in the file. covered
// (when asked) receives how many of the file's leading bytes the signature covers.
Cms LoadSignature(const std::wstring& windowsPath, HRESULT& error, size_t* covered = nullptr) {
    auto file = platform::signatures::SignatureFileOf(windowsPath);
    bool ok = false;
    std::vector<BYTE> der = file ? ReadAll(*file, ok) : std::vector<BYTE>();
    if (!ok || der.empty()) {
        auto mapped = platform::MapPath(windowsPath);
        bool read = false;
        std::vector<BYTE> content = mapped ? ReadAll(*mapped, read) : std::vector<BYTE>();
        size_t signedLength = 0;
        der = read ? EmbeddedSignature(content, signedLength) : std::vector<BYTE>();
        ok = !der.empty();
        if (ok && covered)
            *covered = signedLength;
    }
    if (!ok || der.empty()) {
        error = TRUST_E_NOSIGNATURE;
        return nullptr;
    }
    const unsigned char* p = der.data();
    Cms cms(d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(der.size())));
    if (!cms || OBJ_obj2nid(CMS_get0_type(cms.get())) != NID_pkcs7_signed) {
        error = TRUST_E_NOSIGNATURE;
        return nullptr;
    }
    return cms;
}

// The signed message's signer information as one block: the record, then the data it points at.
std::vector<BYTE> SignerInfoBlock(CMS_ContentInfo* cms, DWORD index, bool& found) {
    found = false;
    STACK_OF(CMS_SignerInfo)* signers = CMS_get0_SignerInfos(cms);
    if (!signers || index >= static_cast<DWORD>(sk_CMS_SignerInfo_num(signers)))
        return {};
    CMS_SignerInfo* si = sk_CMS_SignerInfo_value(signers, static_cast<int>(index));
    ASN1_OCTET_STRING* keyId = nullptr;
    X509_NAME* issuerName = nullptr;
    ASN1_INTEGER* serialNumber = nullptr;
    if (CMS_SignerInfo_get0_signer_id(si, &keyId, &issuerName, &serialNumber) != 1 || !issuerName ||
        !serialNumber)
        return {};
    std::vector<BYTE> issuer = Der(issuerName, i2d_X509_NAME);
    std::vector<BYTE> serial = SerialLittleEndian(serialNumber);
    X509_ALGOR* digestAlg = nullptr;
    X509_ALGOR* signatureAlg = nullptr;
    CMS_SignerInfo_get0_algs(si, nullptr, nullptr, &digestAlg, &signatureAlg);
    auto oidText = [](const X509_ALGOR* alg) {
        const ASN1_OBJECT* obj = nullptr;
        X509_ALGOR_get0(&obj, nullptr, nullptr, alg);
        char text[128] = {};
        if (obj)
            OBJ_obj2txt(text, sizeof(text), obj, 1);
        return std::string(text);
    };
    std::string digestOid = digestAlg ? oidText(digestAlg) : "";
    std::string signatureOid = signatureAlg ? oidText(signatureAlg) : "";
    ASN1_OCTET_STRING* sig = CMS_SignerInfo_get0_signature(si);
    std::vector<BYTE> encrypted(sig ? ASN1_STRING_get0_data(sig) : nullptr,
                                sig ? ASN1_STRING_get0_data(sig) + ASN1_STRING_length(sig) : nullptr);

    size_t size = sizeof(CMSG_SIGNER_INFO) + issuer.size() + serial.size() + digestOid.size() + 1 +
                  signatureOid.size() + 1 + encrypted.size();
    std::vector<BYTE> block(size);
    auto* info = reinterpret_cast<CMSG_SIGNER_INFO*>(block.data());
    BYTE* at = block.data() + sizeof(CMSG_SIGNER_INFO);
    auto place = [&](const void* data, size_t n) {
        if (n)
            std::memcpy(at, data, n);
        BYTE* start = at;
        at += n;
        return start;
    };
    info->dwVersion = 1;
    info->Issuer = {static_cast<DWORD>(issuer.size()), place(issuer.data(), issuer.size())};
    info->SerialNumber = {static_cast<DWORD>(serial.size()), place(serial.data(), serial.size())};
    info->HashAlgorithm.pszObjId = reinterpret_cast<LPSTR>(place(digestOid.c_str(), digestOid.size() + 1));
    info->HashEncryptionAlgorithm.pszObjId =
        reinterpret_cast<LPSTR>(place(signatureOid.c_str(), signatureOid.size() + 1));
    info->EncryptedHash = {static_cast<DWORD>(encrypted.size()), place(encrypted.data(), encrypted.size())};
    found = true;
    return block;
}

// ---- the trust provider's verification state ----

struct TrustState : platform::KernelObject {
    const char* Kind() const override { return "WinTrustState"; }
    CRYPT_PROVIDER_DATA data{};
    CRYPT_PROVIDER_SGNR signer{};
    std::vector<CRYPT_PROVIDER_CERT> chain;
    std::vector<std::unique_ptr<CertHolder>> certs;
    std::vector<BYTE> signerInfo;
};

struct StoreFree {
    void operator()(X509_STORE* s) const { X509_STORE_free(s); }
};

HRESULT Verify(const std::wstring& path, TrustState& state) {
    DWORD pathError = 0;
    auto mapped = platform::MapPath(path, &pathError);
    bool ok = false;
    std::vector<BYTE> content = mapped ? ReadAll(*mapped, ok) : std::vector<BYTE>();
    if (!ok)
        return CRYPT_E_FILE_ERROR;
    HRESULT error = 0;
    size_t covered = content.size();
    Cms cms = LoadSignature(path, error, &covered);
    if (!cms)
        return error;
    STACK_OF(X509)* carried = CMS_get1_certs(cms.get());
    STACK_OF(X509)* signers = nullptr;
    // The signature must cover the file's bytes as they are now.
    BIO* data = BIO_new_mem_buf(content.data(), static_cast<int>(covered));
    int verified =
        CMS_verify(cms.get(), carried, nullptr, data, nullptr, CMS_BINARY | CMS_NO_SIGNER_CERT_VERIFY);
    BIO_free(data);
    if (verified == 1)
        signers = CMS_get0_signers(cms.get());
    X509* signerCert = signers && sk_X509_num(signers) > 0 ? sk_X509_value(signers, 0) : nullptr;

    HRESULT result = 0;
    std::vector<X509*> chainCerts;
    STACK_OF(X509)* chain = nullptr;
    if (verified != 1 || !signerCert) {
        result = TRUST_E_BAD_DIGEST;
    } else {
        // Then the signer's certificate must chain to a root the machine trusts.
        std::unique_ptr<X509_STORE, StoreFree> roots(X509_STORE_new());
        std::string rootsFile = platform::trust::RootStoreFile().string();
        X509_STORE_load_file(roots.get(), rootsFile.c_str());
        X509_STORE_CTX* ctx = X509_STORE_CTX_new();
        X509_STORE_CTX_init(ctx, roots.get(), signerCert, carried);
        X509_STORE_CTX_set_purpose(ctx, X509_PURPOSE_ANY);
        if (X509_verify_cert(ctx) == 1) {
            chain = X509_STORE_CTX_get1_chain(ctx);
        } else {
            int reason = X509_STORE_CTX_get_error(ctx);
            result = reason == X509_V_ERR_CERT_HAS_EXPIRED || reason == X509_V_ERR_CERT_NOT_YET_VALID
                         ? CERT_E_EXPIRED
                         : CERT_E_UNTRUSTEDROOT;
        }
        X509_STORE_CTX_free(ctx);
    }
    // The provider data names the signer whatever the outcome, as far as the signature tells it.
    if (chain) {
        for (int i = 0; i < sk_X509_num(chain); ++i)
            chainCerts.push_back(sk_X509_value(chain, i));
    } else if (signerCert) {
        chainCerts.push_back(signerCert);
    }
    for (X509* c : chainCerts)
        state.certs.push_back(std::make_unique<CertHolder>(c));
    for (auto& holder : state.certs) {
        CRYPT_PROVIDER_CERT cert{};
        cert.cbStruct = sizeof(cert);
        cert.pCert = &holder->context;
        state.chain.push_back(cert);
    }
    if (!state.chain.empty()) {
        state.chain.back().fTrustedRoot = result == 0;
        bool found = false;
        state.signerInfo = SignerInfoBlock(cms.get(), 0, found);
        state.signer.cbStruct = sizeof(state.signer);
        state.signer.csCertChain = static_cast<DWORD>(state.chain.size());
        state.signer.pasCertChain = state.chain.data();
        state.signer.psSigner =
            found ? reinterpret_cast<CMSG_SIGNER_INFO*>(state.signerInfo.data()) : nullptr;
        state.signer.dwError = static_cast<DWORD>(result);
        state.data.csSigners = 1;
        state.data.pasSigners = &state.signer;
    }
    state.data.dwError = static_cast<DWORD>(result);
    if (chain)
        sk_X509_pop_free(chain, X509_free);
    sk_X509_free(signers);
    sk_X509_pop_free(carried, X509_free);
    return result;
}

bool SameGuid(const GUID& a, const GUID& b) {
    return std::memcmp(&a, &b, sizeof(GUID)) == 0;
}

// A value of the X.500 string form: quoted when it holds a character that would end or split it.
std::wstring X500Value(const std::wstring& value) {
    bool quote = value.empty() || value.front() == L' ' || value.back() == L' ' ||
                 value.find_first_of(L",+=\"\n<>#;") != std::wstring::npos;
    if (!quote)
        return value;
    std::wstring out = L"\"";
    for (wchar_t c : value) {
        if (c == L'"')
            out += L'"';
        out += c;
    }
    return out + L"\"";
}

std::wstring NameText(X509_NAME* name, DWORD type, DWORD strType = 0) {
    if (!name)
        return std::wstring();
    if (type == CERT_NAME_RDN_TYPE) {
        std::wstring text;
        for (int i = 0; i < X509_NAME_entry_count(name); ++i) {
            X509_NAME_ENTRY* entry = X509_NAME_get_entry(name, i);
            int nid = OBJ_obj2nid(X509_NAME_ENTRY_get_object(entry));
            const char* shortName = OBJ_nid2sn(nid);
            unsigned char* utf8 = nullptr;
            int n = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(entry));
            if (n < 0)
                continue;
            if (!text.empty())
                text += L", ";
            std::wstring value =
                platform::Utf8ToWide(std::string(reinterpret_cast<char*>(utf8), static_cast<size_t>(n)));
            text += platform::Utf8ToWide(shortName ? shortName : "") + L"=" +
                    ((strType & 0xFF) == CERT_X500_NAME_STR ? X500Value(value) : value);
            OPENSSL_free(utf8);
        }
        return text;
    }
    // The simple display name: the common name, else the organisation, else the first name part.
    for (int nid : {NID_commonName, NID_organizationalUnitName, NID_organizationName}) {
        int at = X509_NAME_get_index_by_NID(name, nid, -1);
        if (at < 0)
            continue;
        unsigned char* utf8 = nullptr;
        int n = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, at)));
        if (n < 0)
            continue;
        std::wstring text =
            platform::Utf8ToWide(std::string(reinterpret_cast<char*>(utf8), static_cast<size_t>(n)));
        OPENSSL_free(utf8);
        return text;
    }
    return std::wstring();
}

} // namespace

extern "C" LONG WinVerifyTrust(HWND, GUID* pgActionID, LPVOID pWVTData) {
    if (auto failure = platform::ConsumeFailure("WinVerifyTrust"))
        return static_cast<LONG>(*failure);
    static const GUID generic = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    auto* data = static_cast<WINTRUST_DATA*>(pWVTData);
    if (!pgActionID || !SameGuid(*pgActionID, generic))
        return TRUST_E_ACTION_UNKNOWN;
    if (!data || data->cbStruct < offsetof(WINTRUST_DATA, pwszURLReference))
        return ERROR_INVALID_PARAMETER;
    if (data->dwStateAction == WTD_STATEACTION_CLOSE) {
        if (data->hWVTStateData)
            platform::ReleaseHandle(data->hWVTStateData);
        data->hWVTStateData = nullptr;
        return 0;
    }
    if (data->dwUnionChoice != WTD_CHOICE_FILE || !data->pFile || !data->pFile->pcwszFilePath)
        return TRUST_E_SUBJECT_FORM_UNKNOWN;
    auto state = std::make_shared<TrustState>();
    state->data.cbStruct = sizeof(CRYPT_PROVIDER_DATA);
    state->data.pWintrustData = data;
    HRESULT result = Verify(data->pFile->pcwszFilePath, *state);
    if (data->dwStateAction == WTD_STATEACTION_VERIFY)
        data->hWVTStateData = platform::RegisterHandle(state);
    return result;
}

extern "C" CRYPT_PROVIDER_DATA* WTHelperProvDataFromStateData(HANDLE hStateData) {
    auto state = platform::LookupHandleAs<TrustState>(hStateData);
    return state ? &state->data : nullptr;
}

extern "C" CRYPT_PROVIDER_SGNR* WTHelperGetProvSignerFromChain(CRYPT_PROVIDER_DATA* pProvData,
                                                               DWORD idxSigner, BOOL fCounterSigner, DWORD) {
    if (!pProvData || fCounterSigner || idxSigner >= pProvData->csSigners)
        return nullptr;
    return &pProvData->pasSigners[idxSigner];
}

extern "C" CRYPT_PROVIDER_CERT* WTHelperGetProvCertFromChain(CRYPT_PROVIDER_SGNR* pSgnr, DWORD idxCert) {
    if (!pSgnr || idxCert >= pSgnr->csCertChain)
        return nullptr;
    return &pSgnr->pasCertChain[idxCert];
}

extern "C" BOOL CryptQueryObject(DWORD dwObjectType, const void* pvObject, DWORD dwExpectedContentTypeFlags,
                                 DWORD dwExpectedFormatTypeFlags, DWORD, DWORD* pdwMsgAndCertEncodingType,
                                 DWORD* pdwContentType, DWORD* pdwFormatType, HCERTSTORE* phCertStore,
                                 HCRYPTMSG* phMsg, const void** ppvContext) {
    PLATFORM_FAIL_POINT("CryptQueryObject", FALSE);
    if (dwObjectType != CERT_QUERY_OBJECT_FILE || !pvObject)
        return Fail(static_cast<DWORD>(E_INVALIDARG));
    if (!(dwExpectedContentTypeFlags & CERT_QUERY_CONTENT_FLAG_PKCS7_SIGNED_EMBED) ||
        !(dwExpectedFormatTypeFlags & CERT_QUERY_FORMAT_FLAG_BINARY))
        return Fail(static_cast<DWORD>(CRYPT_E_NO_MATCH));
    std::wstring path = static_cast<const wchar_t*>(pvObject);
    auto mapped = platform::MapPath(path);
    std::error_code ec;
    if (!mapped || !std::filesystem::is_regular_file(*mapped, ec))
        return Fail(ERROR_FILE_NOT_FOUND);
    HRESULT error = 0;
    Cms cms = LoadSignature(path, error);
    if (!cms)
        return Fail(static_cast<DWORD>(CRYPT_E_NO_MATCH));
    auto store = std::make_shared<CertStore>();
    STACK_OF(X509)* certs = CMS_get1_certs(cms.get());
    for (int i = 0; certs && i < sk_X509_num(certs); ++i) {
        X509* c = sk_X509_value(certs, i);
        X509_up_ref(c);
        store->certs.emplace_back(c);
    }
    sk_X509_pop_free(certs, X509_free);
    auto message = std::make_shared<Message>();
    message->cms = std::move(cms);
    if (pdwMsgAndCertEncodingType)
        *pdwMsgAndCertEncodingType = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
    if (pdwContentType)
        *pdwContentType = CERT_QUERY_CONTENT_PKCS7_SIGNED_EMBED;
    if (pdwFormatType)
        *pdwFormatType = CERT_QUERY_FORMAT_BINARY;
    if (ppvContext)
        *ppvContext = nullptr;
    if (phCertStore)
        *phCertStore = platform::RegisterHandle(store);
    if (phMsg)
        *phMsg = platform::RegisterHandle(message);
    return TRUE;
}

extern "C" BOOL CryptMsgGetParam(HCRYPTMSG hCryptMsg, DWORD dwParamType, DWORD dwIndex, void* pvData,
                                 DWORD* pcbData) {
    PLATFORM_FAIL_POINT("CryptMsgGetParam", FALSE);
    auto message = platform::LookupHandleAs<Message>(hCryptMsg);
    if (!message)
        return Fail(ERROR_INVALID_HANDLE);
    if (!pcbData)
        return Fail(ERROR_INVALID_PARAMETER);
    std::vector<BYTE> block;
    if (dwParamType == CMSG_SIGNER_COUNT_PARAM) {
        STACK_OF(CMS_SignerInfo)* signers = CMS_get0_SignerInfos(message->cms.get());
        DWORD count = signers ? static_cast<DWORD>(sk_CMS_SignerInfo_num(signers)) : 0;
        block.resize(sizeof(DWORD));
        std::memcpy(block.data(), &count, sizeof(count));
    } else if (dwParamType == CMSG_SIGNER_INFO_PARAM) {
        bool found = false;
        block = SignerInfoBlock(message->cms.get(), dwIndex, found);
        if (!found)
            return Fail(static_cast<DWORD>(CRYPT_E_INVALID_INDEX));
    } else {
        return Fail(static_cast<DWORD>(CRYPT_E_INVALID_MSG_TYPE));
    }
    DWORD needed = static_cast<DWORD>(block.size());
    if (!pvData) {
        *pcbData = needed;
        return TRUE;
    }
    if (*pcbData < needed) {
        *pcbData = needed;
        return Fail(ERROR_MORE_DATA);
    }
    // The record's pointers must point into the caller's copy.
    std::memcpy(pvData, block.data(), needed);
    if (dwParamType == CMSG_SIGNER_INFO_PARAM) {
        auto* info = static_cast<CMSG_SIGNER_INFO*>(pvData);
        auto rebase = [&](auto* p) {
            using T = decltype(p);
            return p ? reinterpret_cast<T>(static_cast<BYTE*>(pvData) +
                                           (reinterpret_cast<const BYTE*>(p) - block.data()))
                     : p;
        };
        info->Issuer.pbData = rebase(info->Issuer.pbData);
        info->SerialNumber.pbData = rebase(info->SerialNumber.pbData);
        info->HashAlgorithm.pszObjId = rebase(info->HashAlgorithm.pszObjId);
        info->HashEncryptionAlgorithm.pszObjId = rebase(info->HashEncryptionAlgorithm.pszObjId);
        info->EncryptedHash.pbData = rebase(info->EncryptedHash.pbData);
    }
    *pcbData = needed;
    return TRUE;
}

extern "C" BOOL CryptMsgClose(HCRYPTMSG hCryptMsg) {
    if (!hCryptMsg)
        return TRUE;
    if (!platform::LookupHandleAs<Message>(hCryptMsg))
        return Fail(ERROR_INVALID_HANDLE);
    platform::ReleaseHandle(hCryptMsg);
    return TRUE;
}

extern "C" BOOL CertCloseStore(HCERTSTORE hCertStore, DWORD) {
    if (!hCertStore)
        return TRUE;
    if (!platform::LookupHandleAs<CertStore>(hCertStore))
        return Fail(ERROR_INVALID_HANDLE);
    platform::ReleaseHandle(hCertStore);
    return TRUE;
}

extern "C" BOOL CertFreeCertificateContext(PCCERT_CONTEXT pCertContext) {
    if (!pCertContext)
        return TRUE;
    locking::MutexLock lock(g_contextsLock);
    // Contexts of a verification state belong to it; only those handed out here are freed here.
    if (g_contexts.erase(pCertContext))
        delete reinterpret_cast<const CertHolder*>(pCertContext);
    return TRUE;
}

extern "C" PCCERT_CONTEXT CertFindCertificateInStore(HCERTSTORE hCertStore, DWORD, DWORD, DWORD dwFindType,
                                                     const void* pvFindPara,
                                                     PCCERT_CONTEXT pPrevCertContext) {
    auto store = platform::LookupHandleAs<CertStore>(hCertStore);
    // Where the previous search stopped; the previous context is freed, as Windows does.
    size_t start = 0;
    if (pPrevCertContext) {
        for (size_t i = 0; store && i < store->certs.size(); ++i) {
            std::vector<BYTE> der = Der(store->certs[i].get(), i2d_X509);
            if (der.size() == pPrevCertContext->cbCertEncoded &&
                std::memcmp(der.data(), pPrevCertContext->pbCertEncoded, der.size()) == 0)
                start = i + 1;
        }
        CertFreeCertificateContext(pPrevCertContext);
    }
    if (!store) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    if (dwFindType != CERT_FIND_SUBJECT_CERT || !pvFindPara) {
        SetLastError(static_cast<DWORD>(E_INVALIDARG));
        return nullptr;
    }
    const auto* wanted = static_cast<const CERT_INFO*>(pvFindPara);
    auto equal = [](const CRYPT_INTEGER_BLOB& a, const std::vector<BYTE>& b) {
        return a.cbData == b.size() && (b.empty() || std::memcmp(a.pbData, b.data(), b.size()) == 0);
    };
    for (size_t i = start; i < store->certs.size(); ++i) {
        X509* cert = store->certs[i].get();
        if (equal(wanted->Issuer, Der(X509_get_issuer_name(cert), i2d_X509_NAME)) &&
            equal(wanted->SerialNumber, SerialLittleEndian(X509_get0_serialNumber(cert))))
            return HandOut(cert);
    }
    SetLastError(static_cast<DWORD>(CRYPT_E_NOT_FOUND));
    return nullptr;
}

extern "C" DWORD CertGetNameStringW(PCCERT_CONTEXT pCertContext, DWORD dwType, DWORD dwFlags,
                                    void* pvTypePara, LPWSTR pszNameString, DWORD cchNameString) {
    std::wstring name;
    if (pCertContext && pCertContext->pbCertEncoded &&
        (dwType == CERT_NAME_SIMPLE_DISPLAY_TYPE || dwType == CERT_NAME_RDN_TYPE ||
         dwType == CERT_NAME_FRIENDLY_DISPLAY_TYPE)) {
        const unsigned char* p = pCertContext->pbCertEncoded;
        X509Ptr cert(d2i_X509(nullptr, &p, static_cast<long>(pCertContext->cbCertEncoded)));
        if (cert)
            name = NameText(
                (dwFlags & CERT_NAME_ISSUER_FLAG) ? X509_get_issuer_name(cert.get())
                                                  : X509_get_subject_name(cert.get()),
                dwType, dwType == CERT_NAME_RDN_TYPE && pvTypePara ? *static_cast<DWORD*>(pvTypePara) : 0);
    }
    DWORD needed = static_cast<DWORD>(name.size() + 1);
    if (!pszNameString || cchNameString == 0)
        return needed;
    DWORD n = std::min<DWORD>(cchNameString - 1, static_cast<DWORD>(name.size()));
    std::copy(name.begin(), name.begin() + n, pszNameString);
    pszNameString[n] = L'\0';
    return n + 1;
}
