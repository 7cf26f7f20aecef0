// BaseCipher: seals and opens the short messages of the pairing connection under the session key of
// PairAuthInfo, with AES-128-GCM. A frame is the key's length (4 bytes, little-endian), a fresh
// random 12-byte IV, the ciphertext (as long as the plaintext) and the 16-byte tag: 32 bytes more
// than the plaintext. The tag also covers, without their being sent, the way the frame goes and its
// number among the frames that went that way under the session key: a frame opens only on the
// other PC, only once and only in its turn, so a captured frame can be neither replayed nor sent
// back to the PC that sealed it.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "platform/locking.h"
#include "windows.h"
#include "services_export.h"

class SERVICES_EXPORT BaseCipher {
  public:
    static constexpr int IV_LENGTH = 12;
    static constexpr int TAG_LENGTH = 16;
    static constexpr int KEY_FIELD_LENGTH = 4;
    static constexpr int AES_KEY_LENGTH = 16;

    // The way a frame goes between the two PCs.
    enum class Direction : uint8_t {
        NewToOld = 1,
        OldToNew = 2,
    };

    static BaseCipher& GetInstance();
    static int GetExtraLength() { return KEY_FIELD_LENGTH + IV_LENGTH + TAG_LENGTH; }
    // What the tag covers besides the ciphertext: the direction byte, then the frame's number
    // (counted from 0 for each direction and session key) as 8 bytes, most significant first.
    static std::vector<uint8_t> AssociatedData(Direction direction, uint64_t number);

    // Seals length bytes of in at inOffset into the next frame going that way, at outOffset of out:
    // length + 32, or -1 (no frame written) for bad arguments, no key or no random IV.
    int Encrypt(Direction direction, const std::vector<uint8_t>& in, int inOffset, int length,
                std::vector<uint8_t>& out, int outOffset);
    // Opens the frame of length bytes at inOffset into out at outOffset, when it is the next one
    // expected that way: length - 32; 0 when it does not open (wrong key, altered bytes, no key, a
    // frame seen before, out of turn or sent the other way; out untouched, the turn unchanged); -1
    // for bad arguments.
    int Decrypt(Direction direction, const std::vector<uint8_t>& in, int inOffset, int length,
                std::vector<uint8_t>& out, int outOffset);

    std::vector<uint8_t> GCM128Encrypt(const std::vector<uint8_t>& in, int inOffset, int length,
                                       std::vector<uint8_t>& tag, const std::vector<uint8_t>& iv,
                                       const std::vector<uint8_t>& associated = {});
    // The frame's ciphertext opened with the tag that follows it in the frame; empty on failure.
    std::vector<uint8_t> GCM128Decrypt(const std::vector<uint8_t>& frame, int inOffset, int frameLength,
                                       const std::vector<uint8_t>& cipher, const std::vector<uint8_t>& iv,
                                       const std::vector<uint8_t>& associated = {});
    bool GenRandom(uint8_t* buffer, ULONG size);
    // The session key's bytes; empty (and logged) when there is none or it is shorter than AES-128's.
    std::vector<uint8_t> GetSessionKey();

  private:
    BaseCipher() = default;
    static size_t Way(Direction direction) { return direction == Direction::NewToOld ? 0 : 1; }
    // A key other than the last one seen starts a new session, counted from 0 again.
    void FollowSession(const std::vector<uint8_t>& key) REQUIRES(lock_);

    locking::Mutex lock_;
    std::array<uint8_t, 32> sessionDigest_ GUARDED_BY(lock_){};
    bool haveSession_ GUARDED_BY(lock_) = false;
    // Per direction: the number of the next frame sealed, and of the next frame expected.
    uint64_t sealed_[2] GUARDED_BY(lock_) = {0, 0};
    uint64_t opened_[2] GUARDED_BY(lock_) = {0, 0};
};
