// CryptoAPI providers and hash objects over OpenSSL's EVP digests. Handles are numbers handed out by
// this file and checked on every call, so a stale or foreign handle fails as on Windows.
#include "wincrypt.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "errhandlingapi.h"
#include "platform/failpoints.h"
#include "winerror.h"
#include "platform/locking.h"

namespace {

struct Provider {
    DWORD type = 0;
};

struct Hash {
    HCRYPTPROV provider = 0;
    ALG_ID algorithm = 0;
    EVP_MD_CTX* context = nullptr;
    bool finished = false;
    unsigned char digest[EVP_MAX_MD_SIZE] = {};
    unsigned int digestLength = 0;
    ~Hash() { EVP_MD_CTX_free(context); }
};

struct Registry {
    locking::Mutex mutex;
    ULONG_PTR next GUARDED_BY(mutex) = 0x1000;
    std::unordered_map<ULONG_PTR, Provider> providers GUARDED_BY(mutex);
    std::unordered_map<ULONG_PTR, std::shared_ptr<Hash>> hashes GUARDED_BY(mutex);
};

Registry& Handles() {
    static Registry registry;
    return registry;
}

BOOL FailWithHresult(HRESULT error) {
    SetLastError(static_cast<DWORD>(error));
    return FALSE;
}

// The algorithms each provider type offers: the full RSA provider predates SHA-2.
const EVP_MD* DigestFor(DWORD providerType, ALG_ID algorithm) {
    switch (algorithm) {
    case CALG_MD5:
        return EVP_md5();
    case CALG_SHA1:
        return EVP_sha1();
    case CALG_SHA_256:
        return providerType == PROV_RSA_AES ? EVP_sha256() : nullptr;
    case CALG_SHA_384:
        return providerType == PROV_RSA_AES ? EVP_sha384() : nullptr;
    case CALG_SHA_512:
        return providerType == PROV_RSA_AES ? EVP_sha512() : nullptr;
    default:
        return nullptr;
    }
}

std::shared_ptr<Hash> FindHash(HCRYPTHASH handle) {
    auto& reg = Handles();
    locking::MutexLock lock(reg.mutex);
    auto it = reg.hashes.find(handle);
    return it == reg.hashes.end() ? nullptr : it->second;
}

BOOL AcquireContext(HCRYPTPROV* phProv, bool hasContainer, DWORD dwProvType, DWORD dwFlags) {
    if (phProv == nullptr)
        return platform::Fail(ERROR_INVALID_PARAMETER);
    if (dwProvType != PROV_RSA_FULL && dwProvType != PROV_RSA_AES)
        return FailWithHresult(NTE_BAD_PROV_TYPE);
    // Only ephemeral contexts exist here: no key containers are kept.
    if (!(dwFlags & CRYPT_VERIFYCONTEXT) || hasContainer)
        return FailWithHresult(NTE_BAD_KEYSET);
    if (dwFlags & ~(CRYPT_VERIFYCONTEXT | CRYPT_MACHINE_KEYSET | CRYPT_SILENT))
        return FailWithHresult(NTE_BAD_FLAGS);
    auto& reg = Handles();
    locking::MutexLock lock(reg.mutex);
    ULONG_PTR handle = reg.next++;
    reg.providers[handle] = Provider{dwProvType};
    *phProv = handle;
    return TRUE;
}

} // namespace

extern "C" BOOL CryptAcquireContextW(HCRYPTPROV* phProv, LPCWSTR szContainer, LPCWSTR, DWORD dwProvType,
                                     DWORD dwFlags) {
    PLATFORM_FAIL_POINT("CryptAcquireContextW", FALSE);
    return AcquireContext(phProv, szContainer != nullptr && *szContainer != 0, dwProvType, dwFlags);
}

extern "C" BOOL CryptAcquireContextA(HCRYPTPROV* phProv, LPCSTR szContainer, LPCSTR, DWORD dwProvType,
                                     DWORD dwFlags) {
    PLATFORM_FAIL_POINT("CryptAcquireContextA", FALSE);
    return AcquireContext(phProv, szContainer != nullptr && *szContainer != 0, dwProvType, dwFlags);
}

extern "C" BOOL CryptReleaseContext(HCRYPTPROV hProv, DWORD dwFlags) {
    PLATFORM_FAIL_POINT("CryptReleaseContext", FALSE);
    if (dwFlags != 0)
        return FailWithHresult(NTE_BAD_FLAGS);
    auto& reg = Handles();
    locking::MutexLock lock(reg.mutex);
    if (reg.providers.erase(hProv) == 0)
        return FailWithHresult(NTE_BAD_UID);
    return TRUE;
}

extern "C" BOOL CryptCreateHash(HCRYPTPROV hProv, ALG_ID Algid, HCRYPTKEY hKey, DWORD dwFlags,
                                HCRYPTHASH* phHash) {
    PLATFORM_FAIL_POINT("CryptCreateHash", FALSE);
    if (phHash == nullptr)
        return platform::Fail(ERROR_INVALID_PARAMETER);
    if (dwFlags != 0)
        return FailWithHresult(NTE_BAD_FLAGS);
    if (hKey != 0) // keyed hashes (HMAC, MAC) are not offered
        return FailWithHresult(NTE_BAD_ALGID);
    auto& reg = Handles();
    locking::MutexLock lock(reg.mutex);
    auto provider = reg.providers.find(hProv);
    if (provider == reg.providers.end())
        return FailWithHresult(NTE_BAD_UID);
    const EVP_MD* md = DigestFor(provider->second.type, Algid);
    if (md == nullptr)
        return FailWithHresult(NTE_BAD_ALGID);
    auto hash = std::make_shared<Hash>();
    hash->provider = hProv;
    hash->algorithm = Algid;
    hash->context = EVP_MD_CTX_new();
    if (hash->context == nullptr || EVP_DigestInit_ex(hash->context, md, nullptr) != 1)
        return FailWithHresult(NTE_NO_MEMORY);
    ULONG_PTR handle = reg.next++;
    reg.hashes[handle] = std::move(hash);
    *phHash = handle;
    return TRUE;
}

extern "C" BOOL CryptHashData(HCRYPTHASH hHash, const BYTE* pbData, DWORD dwDataLen, DWORD dwFlags) {
    PLATFORM_FAIL_POINT("CryptHashData", FALSE);
    auto hash = FindHash(hHash);
    if (!hash)
        return FailWithHresult(NTE_BAD_HASH);
    if (dwFlags != 0)
        return FailWithHresult(NTE_BAD_FLAGS);
    if (pbData == nullptr && dwDataLen != 0)
        return platform::Fail(ERROR_INVALID_PARAMETER);
    if (hash->finished)
        return FailWithHresult(NTE_BAD_HASH_STATE);
    if (dwDataLen != 0 && EVP_DigestUpdate(hash->context, pbData, dwDataLen) != 1)
        return FailWithHresult(NTE_FAIL);
    return TRUE;
}

extern "C" BOOL CryptGetHashParam(HCRYPTHASH hHash, DWORD dwParam, BYTE* pbData, DWORD* pdwDataLen,
                                  DWORD dwFlags) {
    PLATFORM_FAIL_POINT("CryptGetHashParam", FALSE);
    auto hash = FindHash(hHash);
    if (!hash)
        return FailWithHresult(NTE_BAD_HASH);
    if (dwFlags != 0)
        return FailWithHresult(NTE_BAD_FLAGS);
    if (pdwDataLen == nullptr)
        return platform::Fail(ERROR_INVALID_PARAMETER);

    auto answer = [&](const void* value, DWORD size) -> BOOL {
        if (pbData == nullptr) {
            *pdwDataLen = size;
            return TRUE;
        }
        if (*pdwDataLen < size) {
            *pdwDataLen = size;
            return platform::Fail(ERROR_MORE_DATA);
        }
        std::memcpy(pbData, value, size);
        *pdwDataLen = size;
        return TRUE;
    };

    DWORD size = static_cast<DWORD>(EVP_MD_CTX_get_size(hash->context));
    switch (dwParam) {
    case HP_ALGID:
        return answer(&hash->algorithm, sizeof(ALG_ID));
    case HP_HASHSIZE:
        return answer(&size, sizeof(DWORD));
    case HP_HASHVAL:
        if (pbData != nullptr && *pdwDataLen >= size && !hash->finished) {
            // The hash is finished by the first read of its value; later reads repeat it.
            if (EVP_DigestFinal_ex(hash->context, hash->digest, &hash->digestLength) != 1)
                return FailWithHresult(NTE_FAIL);
            hash->finished = true;
        }
        return answer(hash->digest, size);
    default:
        return FailWithHresult(NTE_BAD_TYPE);
    }
}

extern "C" BOOL CryptDestroyHash(HCRYPTHASH hHash) {
    PLATFORM_FAIL_POINT("CryptDestroyHash", FALSE);
    auto& reg = Handles();
    locking::MutexLock lock(reg.mutex);
    if (reg.hashes.erase(hHash) == 0)
        return FailWithHresult(NTE_BAD_HASH);
    return TRUE;
}

extern "C" BOOL CryptGenRandom(HCRYPTPROV hProv, DWORD dwLen, BYTE* pbBuffer) {
    PLATFORM_FAIL_POINT("CryptGenRandom", FALSE);
    {
        auto& reg = Handles();
        locking::MutexLock lock(reg.mutex);
        if (reg.providers.find(hProv) == reg.providers.end())
            return FailWithHresult(NTE_BAD_UID);
    }
    if (pbBuffer == nullptr && dwLen != 0)
        return platform::Fail(ERROR_INVALID_PARAMETER);
    for (DWORD done = 0; done < dwLen;) {
        int chunk = static_cast<int>(std::min<DWORD>(dwLen - done, 1u << 30));
        if (RAND_bytes(pbBuffer + done, chunk) != 1)
            return FailWithHresult(NTE_FAIL);
        done += static_cast<DWORD>(chunk);
    }
    return TRUE;
}
