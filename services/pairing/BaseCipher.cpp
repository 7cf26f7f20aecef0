// BaseCipher (see the header). Every call owns its OpenSSL context; nothing survives a call.
#include "BaseCipher.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cstring>
#include <sstream>

#include "PairAuthInfo.h"
#include "ServicesLog.h"
#include "bcrypt.h"

using services_log::Log;

namespace {

// Whether [offset, offset + length) lies inside a buffer of size bytes.
bool Inside(size_t size, int offset, int length) {
    return offset >= 0 && length >= 0 && static_cast<size_t>(offset) + static_cast<size_t>(length) <= size;
}

void Cleanse(std::vector<uint8_t>& bytes) {
    if (!bytes.empty())
        OPENSSL_cleanse(bytes.data(), bytes.size());
}

} // namespace

BaseCipher& BaseCipher::GetInstance() {
    static BaseCipher instance;
    return instance;
}

bool BaseCipher::GenRandom(uint8_t* buffer, ULONG size) {
    NTSTATUS status = BCryptGenRandom(nullptr, buffer, size, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (!BCRYPT_SUCCESS(status)) {
        std::wstringstream message;
        message << L"BaseCipher gen random failed, errCode " << status;
        Log(LOG_LEVEL_ERROR, message.str(), L"BaseCipher::GenRandom");
        return false;
    }
    return true;
}

std::vector<uint8_t> BaseCipher::AssociatedData(Direction direction, uint64_t number) {
    std::vector<uint8_t> data(1 + sizeof(number));
    data[0] = static_cast<uint8_t>(direction);
    for (size_t i = 0; i < sizeof(number); ++i)
        data[1 + i] = static_cast<uint8_t>(number >> (8 * (sizeof(number) - 1 - i)));
    return data;
}

void BaseCipher::FollowSession(const std::vector<uint8_t>& key) {
    std::array<uint8_t, 32> digest{};
    unsigned int length = 0;
    if (EVP_Digest(key.data(), key.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1)
        digest.fill(0);
    if (haveSession_ && digest == sessionDigest_)
        return;
    sessionDigest_ = digest;
    haveSession_ = true;
    sealed_[0] = sealed_[1] = 0;
    opened_[0] = opened_[1] = 0;
}

std::vector<uint8_t> BaseCipher::GetSessionKey() {
    std::string key = GetPairAuthInfo().GetSessionKey();
    if (key.empty()) {
        Log(LOG_LEVEL_ERROR, L"Encrypt fail, get sessionKey Fail", L"BaseCipher::GetSessionKey");
        return {};
    }
    // AES-128 reads 16 key bytes; a shorter key would make it read past the key.
    if (key.size() < static_cast<size_t>(AES_KEY_LENGTH)) {
        Log(LOG_LEVEL_ERROR, L"GetSessionKey fail, session key too short.", L"BaseCipher::GetSessionKey");
        std::fill(key.begin(), key.end(), '\0');
        return {};
    }
    std::vector<uint8_t> bytes(key.begin(), key.end());
    std::fill(key.begin(), key.end(), '\0');
    return bytes;
}

std::vector<uint8_t> BaseCipher::GCM128Encrypt(const std::vector<uint8_t>& in, int inOffset, int length,
                                               std::vector<uint8_t>& tag, const std::vector<uint8_t>& iv,
                                               const std::vector<uint8_t>& associated) {
    if (!Inside(in.size(), inOffset, length) || iv.size() != static_cast<size_t>(IV_LENGTH))
        return {};
    std::vector<uint8_t> key = GetSessionKey();
    if (key.empty())
        return {};
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    // GCM writes exactly as many bytes as it reads; the work buffer is sized to the message.
    std::vector<uint8_t> work(static_cast<size_t>(length) + TAG_LENGTH);
    std::vector<uint8_t> result;
    int produced = 0, finalBytes = 0;
    tag.assign(TAG_LENGTH, 0);
    if (ctx && EVP_EncryptInit_ex(ctx, EVP_aes_128_gcm(), nullptr, nullptr, nullptr) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, IV_LENGTH, nullptr) == 1 &&
        EVP_EncryptInit_ex(ctx, nullptr, nullptr, key.data(), iv.data()) == 1 &&
        (associated.empty() || EVP_EncryptUpdate(ctx, nullptr, &produced, associated.data(),
                                                 static_cast<int>(associated.size())) == 1) &&
        EVP_EncryptUpdate(ctx, work.data(), &produced, in.data() + inOffset, length) == 1) {
        result.assign(work.begin(), work.begin() + produced);
        if (EVP_EncryptFinal_ex(ctx, work.data() + produced, &finalBytes) != 1 ||
            EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, TAG_LENGTH, tag.data()) != 1)
            result.clear();
    }
    EVP_CIPHER_CTX_free(ctx);
    Cleanse(key);
    Cleanse(work);
    return result;
}

std::vector<uint8_t> BaseCipher::GCM128Decrypt(const std::vector<uint8_t>& frame, int inOffset,
                                               int frameLength, const std::vector<uint8_t>& cipher,
                                               const std::vector<uint8_t>& iv,
                                               const std::vector<uint8_t>& associated) {
    if (!Inside(frame.size(), inOffset, frameLength) || iv.size() != static_cast<size_t>(IV_LENGTH))
        return {};
    std::vector<uint8_t> key = GetSessionKey();
    if (key.empty())
        return {};
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    std::vector<uint8_t> work(cipher.size() + TAG_LENGTH);
    std::vector<uint8_t> plain;
    int produced = 0, finalBytes = 0;
    if (ctx && EVP_DecryptInit_ex(ctx, EVP_aes_128_gcm(), nullptr, nullptr, nullptr) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, IV_LENGTH, nullptr) == 1 &&
        EVP_DecryptInit_ex(ctx, nullptr, nullptr, key.data(), iv.data()) == 1 &&
        (associated.empty() || EVP_DecryptUpdate(ctx, nullptr, &produced, associated.data(),
                                                 static_cast<int>(associated.size())) == 1) &&
        EVP_DecryptUpdate(ctx, work.data(), &produced, cipher.data(), static_cast<int>(cipher.size())) == 1) {
        size_t tagAt =
            static_cast<size_t>(inOffset) + KEY_FIELD_LENGTH + IV_LENGTH + static_cast<size_t>(produced);
        if (tagAt + TAG_LENGTH > static_cast<size_t>(inOffset) + static_cast<size_t>(frameLength)) {
            Log(LOG_LEVEL_ERROR, L"memcpy tag data fail.", L"BaseCipher::GCM128Decrypt");
        } else {
            std::vector<uint8_t> tag(frame.begin() + tagAt, frame.begin() + tagAt + TAG_LENGTH);
            if (EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, TAG_LENGTH, tag.data()) == 1 &&
                EVP_DecryptFinal_ex(ctx, work.data() + produced, &finalBytes) == 1)
                plain.assign(work.begin(), work.begin() + produced);
        }
    }
    EVP_CIPHER_CTX_free(ctx);
    Cleanse(key);
    Cleanse(work);
    return plain;
}

int BaseCipher::Encrypt(Direction direction, const std::vector<uint8_t>& in, int inOffset, int length,
                        std::vector<uint8_t>& out, int outOffset) {
    if (in.empty() || length <= 0 || length < inOffset || !Inside(in.size(), inOffset, length) ||
        !Inside(out.size(), outOffset, length + GetExtraLength()))
        return -1;
    std::vector<uint8_t> key = GetSessionKey();
    if (key.empty()) {
        Log(LOG_LEVEL_ERROR, L"Encrypt fail, get sessionKey Fail", L"BaseCipher::Encrypt");
        return -1;
    }
    uint32_t keyLength = static_cast<uint32_t>(key.size());
    // Held until the frame is made, so two frames going one way never share a number.
    locking::MutexLock guard(lock_);
    FollowSession(key);
    Cleanse(key);
    // A frame never goes out under a made-up IV: repeating an IV under one GCM key gives the key
    // stream and the authentication away.
    std::vector<uint8_t> iv(IV_LENGTH, 0);
    if (!GenRandom(iv.data(), IV_LENGTH))
        return -1;
    std::vector<uint8_t> tag;
    std::vector<uint8_t> cipher =
        GCM128Encrypt(in, inOffset, length, tag, iv, AssociatedData(direction, sealed_[Way(direction)]));
    if (cipher.size() != static_cast<size_t>(length)) {
        if (!cipher.empty() || length > 0)
            Log(LOG_LEVEL_ERROR, L"Encrypt fail, memcpy ciphertext fail.", L"BaseCipher::Encrypt");
        return -1;
    }
    uint8_t* frame = out.data() + outOffset;
    for (int i = 0; i < KEY_FIELD_LENGTH; ++i)
        frame[i] = static_cast<uint8_t>(keyLength >> (8 * i));
    std::memcpy(frame + KEY_FIELD_LENGTH, iv.data(), IV_LENGTH);
    std::memcpy(frame + KEY_FIELD_LENGTH + IV_LENGTH, cipher.data(), cipher.size());
    std::memcpy(frame + KEY_FIELD_LENGTH + IV_LENGTH + length, tag.data(), TAG_LENGTH);
    ++sealed_[Way(direction)];
    return length + GetExtraLength();
}

int BaseCipher::Decrypt(Direction direction, const std::vector<uint8_t>& in, int inOffset, int length,
                        std::vector<uint8_t>& out, int outOffset) {
    int plainLength = length - GetExtraLength();
    if (in.empty() || length == 0 || length < inOffset || plainLength <= 0 ||
        !Inside(in.size(), inOffset, length) || !Inside(out.size(), outOffset, plainLength)) {
        Log(LOG_LEVEL_ERROR, L"Decrypt fail, invalid params.", L"BaseCipher::Decrypt");
        return -1;
    }
    const uint8_t* frame = in.data() + inOffset;
    std::vector<uint8_t> iv(frame + KEY_FIELD_LENGTH, frame + KEY_FIELD_LENGTH + IV_LENGTH);
    std::vector<uint8_t> cipher(frame + KEY_FIELD_LENGTH + IV_LENGTH,
                                frame + KEY_FIELD_LENGTH + IV_LENGTH + plainLength);
    locking::MutexLock guard(lock_);
    std::vector<uint8_t> key = GetSessionKey();
    if (key.empty())
        return 0;
    FollowSession(key);
    Cleanse(key);
    std::vector<uint8_t> plain =
        GCM128Decrypt(in, inOffset, length, cipher, iv, AssociatedData(direction, opened_[Way(direction)]));
    if (plain.empty())
        return 0;
    ++opened_[Way(direction)];
    std::memcpy(out.data() + outOffset, plain.data(), plain.size());
    Cleanse(plain);
    return plainLength;
}
