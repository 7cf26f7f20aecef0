// The stream forms of the hashing functions.
#include "CryptBase.h"

#include <cstring>

#include "DEStream.h"
#include "DEString.h"

namespace DE {

void CryptBase::Update(Stream& stream, long long count) {
    // A short read is reported by ReadBuffer; the block is still hashed at its full length, with
    // whatever the buffer holds.
    constexpr long long kBlock = 8192;
    unsigned char block[kBlock];
    std::memset(block, 0, sizeof block);
    for (long long i = 0; i < count / kBlock; ++i) {
        stream.ReadBuffer(block, kBlock);
        Update(block, kBlock);
    }
    if (long long rest = count % kBlock) {
        stream.ReadBuffer(block, static_cast<DWORD>(rest));
        Update(block, rest);
    }
}

namespace {
std::string HexText(const std::string& digest) {
    std::string hex;
    StringToHexString(digest, hex);
    return hex;
}

template <class Hash> std::string StreamDigest(Stream& stream, long long count) {
    Hash hash;
    std::string digest(hash.DigestLen(), '\0');
    if (count >= 0) {
        hash.Init();
        hash.Update(stream, count);
        hash.Final(reinterpret_cast<unsigned char*>(digest.data()));
        hash.Reset();
    }
    return digest;
}
} // namespace

std::string GetStreamMd5(Stream& stream, long long count) {
    return StreamDigest<CryptMD5>(stream, count);
}
std::string GetStreamMd5Hex(Stream& stream, long long count) {
    return HexText(GetStreamMd5(stream, count));
}
std::string GetStreamSha1(Stream& stream, long long count) {
    return StreamDigest<CryptSHA1>(stream, count);
}
std::string GetStreamSha1Hex(Stream& stream, long long count) {
    return HexText(GetStreamSha1(stream, count));
}
std::string GetStreamSha256(Stream& stream, long long count) {
    return StreamDigest<CryptSHA256>(stream, count);
}
std::string GetStreamSha256Hex(Stream& stream, long long count) {
    return HexText(GetStreamSha256(stream, count));
}

} // namespace DE
