// SPAKE2 (the balanced PAKE of RFC 9382) over P-256 with SHA-256, HKDF-SHA256 and HMAC-SHA256, on
// OpenSSL's EC_POINT arithmetic. One object is one side of one exchange: A (the client) sends
// pA = x*P + w*M, B (the server) sends pB = y*P + w*N; each computes K, the transcript TT, Ke and the
// confirmation keys, and the peer's confirmation MAC is checked in constant time before Ke is used.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zochain {

using Bytes = std::vector<uint8_t>;

class Spake2 {
  public:
    enum class Role { A, B };
    static constexpr size_t SCALAR_SIZE = 32;
    static constexpr size_t SHARE_SIZE = 65; // uncompressed SEC1 point

    Spake2(Role role, std::string idA, std::string idB);
    ~Spake2();
    Spake2(const Spake2&) = delete;
    Spake2& operator=(const Spake2&) = delete;

    // w from a PIN and the app id: HKDF-SHA256 gives 48 bytes, 128 bits more than the group order,
    // so reducing them modulo the order leaves a bias below 2^-128.
    static bool PasswordScalar(const std::string& pin, const std::string& appId, Bytes& w);

    // Computes this side's share from w and a fresh secret scalar (or the given one, for test
    // vectors). False when the scalars are unusable.
    bool Start(const Bytes& w, const Bytes* scalar = nullptr);
    const Bytes& Share() const { return share_; }
    // Takes the peer's share: false when it is not an uncompressed point of the curve, is the point at
    // infinity, or leads to K at infinity. Then TT, Ke and the confirmation keys exist.
    bool Finish(const Bytes& peerShare);
    // This side's confirmation: MAC(KcA, TT) for A, MAC(KcB, TT) for B.
    const Bytes& Confirmation() const { return ownConfirmation_; }
    bool CheckPeerConfirmation(const Bytes& mac) const;
    const Bytes& Ke() const { return ke_; }
    const Bytes& Transcript() const { return tt_; }

  private:
    struct Impl;
    Impl* impl_;
    Role role_;
    std::string idA_, idB_;
    Bytes w_, share_, ke_, tt_, ownConfirmation_, peerConfirmation_;
};

} // namespace zochain
