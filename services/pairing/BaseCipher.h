// BaseCipher: seals and opens the short messages of the pairing connection under the session key of
// PairAuthInfo, with AES-128-GCM. A frame is the key's length (4 bytes, little-endian), a fresh
// random 12-byte IV, the ciphertext (as long as the plaintext) and the 16-byte tag: 32 bytes more
// than the plaintext.
#pragma once

#include <cstdint>
#include <vector>

#include "windows.h"

class BaseCipher {
  public:
    static constexpr int IV_LENGTH = 12;
    static constexpr int TAG_LENGTH = 16;
    static constexpr int KEY_FIELD_LENGTH = 4;
    static constexpr int AES_KEY_LENGTH = 16;

    static BaseCipher& GetInstance();
    static int GetExtraLength() { return KEY_FIELD_LENGTH + IV_LENGTH + TAG_LENGTH; }

    // Seals length bytes of in at inOffset into a frame at outOffset of out: length + 32, or -1 (no
    // frame written) for bad arguments, no key or no random IV.
    int Encrypt(const std::vector<uint8_t>& in, int inOffset, int length, std::vector<uint8_t>& out,
                int outOffset);
    // Opens the frame of length bytes at inOffset into out at outOffset: length - 32; 0 when it does
    // not open (wrong key, altered bytes, no key; out untouched); -1 for bad arguments.
    int Decrypt(const std::vector<uint8_t>& in, int inOffset, int length, std::vector<uint8_t>& out,
                int outOffset);

    std::vector<uint8_t> GCM128Encrypt(const std::vector<uint8_t>& in, int inOffset, int length,
                                       std::vector<uint8_t>& tag, const std::vector<uint8_t>& iv);
    // The frame's ciphertext opened with the tag that follows it in the frame; empty on failure.
    std::vector<uint8_t> GCM128Decrypt(const std::vector<uint8_t>& frame, int inOffset, int frameLength,
                                       const std::vector<uint8_t>& cipher, const std::vector<uint8_t>& iv);
    bool GenRandom(uint8_t* buffer, ULONG size);
    // The session key's bytes; empty (and logged) when there is none or it is shorter than AES-128's.
    std::vector<uint8_t> GetSessionKey();

  private:
    BaseCipher() = default;
};
