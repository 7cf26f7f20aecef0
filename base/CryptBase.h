// MD5, SHA-1 and SHA-256 through CryptoAPI: hash objects for incremental use and one-call functions
// that give the raw digest or its upper-case hexadecimal text.
#pragma once

#include <string>

#include "Bedrock_export.h"
#include "wincrypt.h"

namespace DE {

class Stream;

class BEDROCK_EXPORT CryptBase {
  public:
    CryptBase(unsigned int algorithm, unsigned int digestLength)
        : algorithm_(algorithm), digestLen_(digestLength) {}
    // Copies share the handles with their source: copy only objects that hold none.
    CryptBase(const CryptBase&) = default;
    CryptBase& operator=(const CryptBase&) = default;
    virtual ~CryptBase() { Reset(); }

    unsigned int DigestLen() const { return digestLen_; }
    void Init();
    void Update(const void* data, long long length);
    void Update(const std::string& data);
    // The next count bytes of the stream, read in blocks of 8192; count must not be negative.
    void Update(Stream& stream, long long count);
    // The digest into DigestLen() bytes at out; the hash takes no more data afterwards.
    void Final(unsigned char* out);
    void Reset();

  private:
    struct Handles {
        HCRYPTPROV provider;
        HCRYPTHASH hash;
    };
    Handles* handles_ = nullptr;
    unsigned int algorithm_;
    unsigned int digestLen_;
};

class BEDROCK_EXPORT CryptMD5 : public CryptBase {
  public:
    CryptMD5() : CryptBase(CALG_MD5, 16) {}
};

class BEDROCK_EXPORT CryptSHA1 : public CryptBase {
  public:
    CryptSHA1() : CryptBase(CALG_SHA1, 20) {}
};

class BEDROCK_EXPORT CryptSHA256 : public CryptBase {
  public:
    CryptSHA256() : CryptBase(CALG_SHA_256, 32) {}
};

BEDROCK_EXPORT std::string GetBufferMd5(const void* buffer, unsigned int length);
BEDROCK_EXPORT std::string GetBufferMd5Hex(const void* buffer, unsigned int length);
BEDROCK_EXPORT std::string GetStringMd5(const std::string& text);
BEDROCK_EXPORT std::string GetStringMd5Hex(const std::string& text);
// The full digest of count bytes from the stream's position (count 0: the digest of no data);
// a negative count hashes nothing and gives a digest of zero bytes.
BEDROCK_EXPORT std::string GetStreamMd5(Stream& stream, long long count);
BEDROCK_EXPORT std::string GetStreamMd5Hex(Stream& stream, long long count);
BEDROCK_EXPORT std::string GetFileMd5(const std::string& path);
BEDROCK_EXPORT std::string GetFileMd5(const std::wstring& path);
BEDROCK_EXPORT std::string GetFileMd5Hex(const std::string& path);
BEDROCK_EXPORT std::string GetFileMd5Hex(const std::wstring& path);

BEDROCK_EXPORT std::string GetBufferSha1(const void* buffer, unsigned int length);
BEDROCK_EXPORT std::string GetBufferSha1Hex(const void* buffer, unsigned int length);
BEDROCK_EXPORT std::string GetStringSha1(const std::string& text);
BEDROCK_EXPORT std::string GetStringSha1Hex(const std::string& text);
// The full digest of count bytes from the stream's position (count 0: the digest of no data);
// a negative count hashes nothing and gives a digest of zero bytes.
BEDROCK_EXPORT std::string GetStreamSha1(Stream& stream, long long count);
BEDROCK_EXPORT std::string GetStreamSha1Hex(Stream& stream, long long count);
// Opens the file without sharing: empty, and silent, while another handle holds it open.
BEDROCK_EXPORT std::string GetFileSha1(const std::string& path);
BEDROCK_EXPORT std::string GetFileSha1(const std::wstring& path);
BEDROCK_EXPORT std::string GetFileSha1Hex(const std::string& path);
BEDROCK_EXPORT std::string GetFileSha1Hex(const std::wstring& path);

BEDROCK_EXPORT std::string GetBufferSha256(const void* buffer, unsigned int length);
BEDROCK_EXPORT std::string GetBufferSha256Hex(const void* buffer, unsigned int length);
BEDROCK_EXPORT std::string GetStringSha256(const std::string& text);
BEDROCK_EXPORT std::string GetStringSha256Hex(const std::string& text);
// The full digest of count bytes from the stream's position (count 0: the digest of no data);
// a negative count hashes nothing and gives a digest of zero bytes.
BEDROCK_EXPORT std::string GetStreamSha256(Stream& stream, long long count);
BEDROCK_EXPORT std::string GetStreamSha256Hex(Stream& stream, long long count);
BEDROCK_EXPORT std::string GetFileSha256(const std::string& path);
BEDROCK_EXPORT std::string GetFileSha256(const std::wstring& path);
BEDROCK_EXPORT std::string GetFileSha256Hex(const std::string& path);
BEDROCK_EXPORT std::string GetFileSha256Hex(const std::wstring& path);

} // namespace DE
