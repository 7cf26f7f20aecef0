#include "CryptBase.h"
#include "DEHandleStream.h"

#include <new>

#include "CodecSupport.h"
#include "DEFile.h"
#include "DEStream.h"
#include "DEString.h"
#include "errhandlingapi.h"

namespace DE {

void CryptBase::Init() {
    if (handles_ != nullptr)
        return;
    auto* handles = new (std::nothrow) Handles{0, 0};
    if (handles == nullptr)
        return;
    DWORD type = algorithm_ == CALG_SHA_256 ? PROV_RSA_AES : PROV_RSA_FULL;
    if (!CryptAcquireContextW(&handles->provider, nullptr, nullptr, type, CRYPT_VERIFYCONTEXT)) {
        delete handles;
        return;
    }
    if (!CryptCreateHash(handles->provider, algorithm_, 0, 0, &handles->hash)) {
        CryptReleaseContext(handles->provider, 0);
        delete handles;
        return;
    }
    handles_ = handles;
}

void CryptBase::Update(const void* data, long long length) {
    if (data != nullptr && handles_ != nullptr &&
        CryptHashData(handles_->hash, static_cast<const BYTE*>(data), static_cast<DWORD>(length), 0))
        return;
    codec_support::DebugLine(L"WincryptUpdate fail", L"DE::CryptBase::Update");
}

void CryptBase::Update(const std::string& data) {
    Update(data.data(), static_cast<long long>(data.size()));
}

void CryptBase::Final(unsigned char* out) {
    if (out == nullptr)
        return;
    if (handles_ != nullptr && CryptGetHashParam(handles_->hash, HP_HASHVAL, out, &digestLen_, 0))
        return;
    codec_support::DebugLine(L"WincryptFinal fail", L"DE::CryptBase::Final");
}

void CryptBase::Reset() {
    if (handles_ == nullptr)
        return;
    CryptDestroyHash(handles_->hash);
    CryptReleaseContext(handles_->provider, 0);
    delete handles_;
    handles_ = nullptr;
}

namespace {

template <class Hash> std::string BufferDigest(const void* buffer, unsigned int length) {
    if (buffer == nullptr || length == 0)
        return {};
    Hash hash;
    std::string digest(hash.DigestLen(), '\0');
    hash.Init();
    hash.Update(buffer, length);
    hash.Final(reinterpret_cast<unsigned char*>(digest.data()));
    hash.Reset();
    return digest;
}

std::wstring ByteWise(const std::string& path) {
    std::wstring wide;
    for (char c : path)
        wide += static_cast<wchar_t>(static_cast<unsigned char>(c));
    return wide;
}
std::wstring ByteWise(const std::wstring& path) {
    return path;
}

// The whole file from the handle's position on; an open failure gives the empty string and, when
// the member has one, its line.
template <class Path>
std::string FileDigest(const Path& path, unsigned mode, std::string (*streamDigest)(Stream&, long long),
                       const wchar_t* message, const wchar_t* function) {
    HANDLE handle = FileOpen(path, mode);
    if (handle == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        if (message != nullptr)
            codec_support::DebugLine(message + ByteWise(path) + L"error code is: " + std::to_wstring(error),
                                     function);
        return {};
    }
    // The file forms read the open file exactly as the stream forms read any stream.
    HandleStream stream(handle);
    LONGLONG position = stream.Seek(0, soFromCurrent);
    LONGLONG size = stream.Seek(0, soFromEnd);
    stream.Seek(position, soFromBeginning);
    std::string digest = streamDigest(stream, size);
    FileClose(handle);
    return digest;
}

// Read access; the MD5 and SHA-256 forms share reading and writing with other handles, the SHA-1
// form shares nothing and so fails on a file that is open elsewhere.
constexpr unsigned kReadSharing = 0x40;
constexpr unsigned kReadExclusive = 0;

std::string HexOf(const std::string& digest) {
    std::string hex;
    StringToHexString(digest, hex);
    return hex;
}

} // namespace

std::string GetBufferMd5(const void* buffer, unsigned int length) {
    return BufferDigest<CryptMD5>(buffer, length);
}
std::string GetBufferMd5Hex(const void* buffer, unsigned int length) {
    return HexOf(GetBufferMd5(buffer, length));
}
std::string GetStringMd5(const std::string& text) {
    return GetBufferMd5(text.data(), static_cast<unsigned int>(text.size()));
}
std::string GetStringMd5Hex(const std::string& text) {
    return HexOf(GetStringMd5(text));
}

std::string GetFileMd5(const std::string& path) {
    return FileDigest(path, kReadSharing, GetStreamMd5, L"getmd5 open faild :", L"DE::GetFileMd5");
}
std::string GetFileMd5(const std::wstring& path) {
    return FileDigest(path, kReadSharing, GetStreamMd5, L"getmd5 open faild :", L"DE::GetFileMd5");
}
std::string GetFileMd5Hex(const std::string& path) {
    return HexOf(GetFileMd5(path));
}
std::string GetFileMd5Hex(const std::wstring& path) {
    return HexOf(GetFileMd5(path));
}

std::string GetBufferSha1(const void* buffer, unsigned int length) {
    return BufferDigest<CryptSHA1>(buffer, length);
}
std::string GetBufferSha1Hex(const void* buffer, unsigned int length) {
    return HexOf(GetBufferSha1(buffer, length));
}
std::string GetStringSha1(const std::string& text) {
    return GetBufferSha1(text.data(), static_cast<unsigned int>(text.size()));
}
std::string GetStringSha1Hex(const std::string& text) {
    return HexOf(GetStringSha1(text));
}

std::string GetFileSha1(const std::string& path) {
    return FileDigest(path, kReadExclusive, GetStreamSha1, nullptr, nullptr);
}
std::string GetFileSha1(const std::wstring& path) {
    return FileDigest(path, kReadExclusive, GetStreamSha1, nullptr, nullptr);
}
std::string GetFileSha1Hex(const std::string& path) {
    return HexOf(GetFileSha1(path));
}
std::string GetFileSha1Hex(const std::wstring& path) {
    return HexOf(GetFileSha1(path));
}

std::string GetBufferSha256(const void* buffer, unsigned int length) {
    return BufferDigest<CryptSHA256>(buffer, length);
}
std::string GetBufferSha256Hex(const void* buffer, unsigned int length) {
    return HexOf(GetBufferSha256(buffer, length));
}
std::string GetStringSha256(const std::string& text) {
    return GetBufferSha256(text.data(), static_cast<unsigned int>(text.size()));
}
std::string GetStringSha256Hex(const std::string& text) {
    return HexOf(GetStringSha256(text));
}

std::string GetFileSha256(const std::string& path) {
    return FileDigest(path, kReadSharing, GetStreamSha256, L"sha256 open faild :", L"DE::GetFileSha256");
}
std::string GetFileSha256(const std::wstring& path) {
    return FileDigest(path, kReadSharing, GetStreamSha256, L"sha256 open faild :", L"DE::GetFileSha256");
}
std::string GetFileSha256Hex(const std::string& path) {
    return HexOf(GetFileSha256(path));
}
std::string GetFileSha256Hex(const std::wstring& path) {
    return HexOf(GetFileSha256(path));
}

} // namespace DE
