// Data protection. A blob is: "RDP1", scope flags (LE 32), description length in UTF-16 units (LE 32),
// the description as UTF-16LE, a 12-byte nonce, the 16-byte GCM tag, then the ciphertext. The
// header, the description and the entropy are authenticated data, so a wrong entropy or any changed
// byte makes the blob unreadable. The key (32 random bytes) lives in <machine>/dpapi/, one for the
// machine scope and one per user, readable by the owner only.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "dpapi.h"
#include "errhandlingapi.h"
#include "platform/failpoints.h"
#include "platform/machine.h"
#include "platform/text.h"
#include "winbase_localmem.h"
#include "winerror.h"
#include "platform/locking.h"

namespace {

constexpr char kDpapiMagic[4] = {'R', 'D', 'P', '1'};
constexpr size_t kNonceSize = 12, kTagSize = 16, kKeySize = 32;
constexpr size_t kHeaderSize = 12;

using Key = std::array<unsigned char, kKeySize>;

locking::Mutex g_keyMutex;

using platform::Fail;

std::optional<Key> ReadKey(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    Key key{};
    if (!in.read(reinterpret_cast<char*>(key.data()), key.size()))
        return std::nullopt;
    return key;
}

// The scope's key, made on first use. The new key is written to a private temporary file and linked
// into place, so two processes that start at once agree on one key.
std::optional<Key> ScopeKey(bool machineScope) {
    locking::MutexLock lock(g_keyMutex);
    auto& machine = platform::Machine::Current();
    std::filesystem::path dir = machine.Root() / "dpapi";
    std::string name = machineScope ? std::string("machine.key")
                                    : "user-" + platform::WideToUtf8(machine.UserSid()) + ".key";
    std::filesystem::path file = dir / name;
    if (auto key = ReadKey(file))
        return key;

    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    ::chmod(dir.c_str(), 0700);
    Key key{};
    if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1)
        return std::nullopt;
    std::filesystem::path temp = dir / (name + "." + std::to_string(::getpid()) + ".tmp");
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return std::nullopt;
    bool written = ::write(fd, key.data(), key.size()) == static_cast<ssize_t>(key.size());
    written = ::fsync(fd) == 0 && written;
    ::close(fd);
    if (written)
        ::link(temp.c_str(), file.c_str()); // fails harmlessly when another process was first
    ::unlink(temp.c_str());
    return ReadKey(file);
}

void PutLE32(std::vector<unsigned char>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

uint32_t GetLE32(const unsigned char* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

std::vector<unsigned char> AuthenticatedData(const unsigned char* header, size_t headerLen,
                                             const DATA_BLOB* entropy) {
    std::vector<unsigned char> aad(header, header + headerLen);
    // The entropy's length goes in first so that "no entropy" and "empty entropy" stay distinct from
    // any header continuation.
    if (entropy != nullptr && entropy->pbData != nullptr && entropy->cbData != 0) {
        aad.push_back(1);
        PutLE32(aad, entropy->cbData);
        aad.insert(aad.end(), entropy->pbData, entropy->pbData + entropy->cbData);
    } else {
        aad.push_back(0);
    }
    return aad;
}

bool Gcm(bool encrypt, const Key& key, const unsigned char* nonce, const std::vector<unsigned char>& aad,
         const unsigned char* in, size_t len, unsigned char* out, unsigned char* tag) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    if (ctx == nullptr)
        return false;
    int outLen = 0;
    bool ok = EVP_CipherInit_ex(ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr, encrypt ? 1 : 0) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) == 1 &&
              EVP_CipherInit_ex(ctx, nullptr, nullptr, key.data(), nonce, encrypt ? 1 : 0) == 1 &&
              EVP_CipherUpdate(ctx, nullptr, &outLen, aad.data(), static_cast<int>(aad.size())) == 1;
    if (ok && len != 0)
        ok = EVP_CipherUpdate(ctx, out, &outLen, in, static_cast<int>(len)) == 1;
    if (ok && !encrypt)
        ok = EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, kTagSize, tag) == 1;
    ok = ok && EVP_CipherFinal_ex(ctx, out + (len ? outLen : 0), &outLen) == 1;
    if (ok && encrypt)
        ok = EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, kTagSize, tag) == 1;
    EVP_CIPHER_CTX_free(ctx);
    return ok;
}

BYTE* LocalCopy(const void* data, size_t len) {
    auto* block = static_cast<BYTE*>(LocalAlloc(LMEM_FIXED, len));
    if (block != nullptr && len != 0)
        std::memcpy(block, data, len);
    return block;
}

} // namespace

extern "C" BOOL CryptProtectData(DATA_BLOB* pDataIn, LPCWSTR szDataDescr, DATA_BLOB* pOptionalEntropy, PVOID,
                                 CRYPTPROTECT_PROMPTSTRUCT*, DWORD dwFlags, DATA_BLOB* pDataOut) {
    PLATFORM_FAIL_POINT("CryptProtectData", FALSE);
    if (pDataIn == nullptr || pDataOut == nullptr || (pDataIn->pbData == nullptr && pDataIn->cbData != 0))
        return Fail(ERROR_INVALID_PARAMETER);
    // Ciphertext lengths are counted in an int by the cipher.
    if (pDataIn->cbData > 0x7FFF0000u)
        return Fail(ERROR_INVALID_PARAMETER);
    bool machineScope = (dwFlags & CRYPTPROTECT_LOCAL_MACHINE) != 0;
    auto key = ScopeKey(machineScope);
    if (!key)
        return Fail(static_cast<DWORD>(NTE_FAIL));

    std::string description = platform::ToUtf16LE(szDataDescr ? szDataDescr : L"");
    std::vector<unsigned char> blob(kDpapiMagic, kDpapiMagic + 4);
    PutLE32(blob, machineScope ? CRYPTPROTECT_LOCAL_MACHINE : 0);
    PutLE32(blob, static_cast<uint32_t>(description.size() / 2));
    blob.insert(blob.end(), description.begin(), description.end());
    size_t headerLen = blob.size();
    blob.resize(headerLen + kNonceSize + kTagSize + pDataIn->cbData);
    unsigned char* nonce = blob.data() + headerLen;
    unsigned char* tag = nonce + kNonceSize;
    if (RAND_bytes(nonce, kNonceSize) != 1)
        return Fail(static_cast<DWORD>(NTE_FAIL));
    auto aad = AuthenticatedData(blob.data(), headerLen, pOptionalEntropy);
    if (!Gcm(true, *key, nonce, aad, pDataIn->pbData, pDataIn->cbData, tag + kTagSize, tag))
        return Fail(static_cast<DWORD>(NTE_FAIL));

    BYTE* out = LocalCopy(blob.data(), blob.size());
    if (out == nullptr)
        return Fail(ERROR_NOT_ENOUGH_MEMORY);
    pDataOut->pbData = out;
    pDataOut->cbData = static_cast<DWORD>(blob.size());
    return TRUE;
}

extern "C" BOOL CryptUnprotectData(DATA_BLOB* pDataIn, LPWSTR* ppszDataDescr, DATA_BLOB* pOptionalEntropy,
                                   PVOID, CRYPTPROTECT_PROMPTSTRUCT*, DWORD, DATA_BLOB* pDataOut) {
    PLATFORM_FAIL_POINT("CryptUnprotectData", FALSE);
    if (pDataIn == nullptr || pDataOut == nullptr || pDataIn->pbData == nullptr)
        return Fail(ERROR_INVALID_PARAMETER);
    const unsigned char* data = pDataIn->pbData;
    size_t size = pDataIn->cbData;
    if (size < kHeaderSize + kNonceSize + kTagSize || std::memcmp(data, kDpapiMagic, 4) != 0)
        return Fail(ERROR_INVALID_DATA);
    uint32_t scope = GetLE32(data + 4);
    uint64_t descUnits = GetLE32(data + 8);
    if (scope & ~static_cast<uint32_t>(CRYPTPROTECT_LOCAL_MACHINE) ||
        descUnits * 2 > size - kHeaderSize - kNonceSize - kTagSize)
        return Fail(ERROR_INVALID_DATA);
    size_t headerLen = kHeaderSize + descUnits * 2;
    const unsigned char* nonce = data + headerLen;
    unsigned char tag[kTagSize];
    std::memcpy(tag, nonce + kNonceSize, kTagSize);
    const unsigned char* cipher = nonce + kNonceSize + kTagSize;
    size_t cipherLen = size - headerLen - kNonceSize - kTagSize;

    auto key = ScopeKey(scope & CRYPTPROTECT_LOCAL_MACHINE);
    if (!key)
        return Fail(static_cast<DWORD>(NTE_FAIL));
    std::vector<unsigned char> plain(cipherLen + 1);
    auto aad = AuthenticatedData(data, headerLen, pOptionalEntropy);
    if (!Gcm(false, *key, nonce, aad, cipher, cipherLen, plain.data(), tag))
        return Fail(ERROR_INVALID_DATA);

    BYTE* out = LocalCopy(plain.data(), cipherLen);
    if (out == nullptr)
        return Fail(ERROR_NOT_ENOUGH_MEMORY);
    if (ppszDataDescr != nullptr) {
        std::wstring description = platform::FromUtf16LE(
            std::string_view(reinterpret_cast<const char*>(data + kHeaderSize), descUnits * 2));
        auto* text = static_cast<LPWSTR>(LocalAlloc(LPTR, (description.size() + 1) * sizeof(WCHAR)));
        if (text == nullptr) {
            LocalFree(out);
            return Fail(ERROR_NOT_ENOUGH_MEMORY);
        }
        std::memcpy(text, description.data(), description.size() * sizeof(WCHAR));
        *ppszDataDescr = text;
    }
    pDataOut->pbData = out;
    pDataOut->cbData = static_cast<DWORD>(cipherLen);
    return TRUE;
}
