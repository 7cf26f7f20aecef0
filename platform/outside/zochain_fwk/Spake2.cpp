// SPAKE2 over P-256 (see Spake2.h). The secret scalars, w and the derived keys are wiped when the
// object goes.
#include "Spake2.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/obj_mac.h>
#include <openssl/params.h>

namespace zochain {

namespace {

// RFC 9382's M and N for P-256, compressed.
const uint8_t POINT_M[] = {0x02, 0x88, 0x6e, 0x2f, 0x97, 0xac, 0xe4, 0x6e, 0x55, 0xba, 0x9d,
                           0xd7, 0x24, 0x25, 0x79, 0xf2, 0x99, 0x3b, 0x64, 0xe1, 0x6e, 0xf3,
                           0xdc, 0xab, 0x95, 0xaf, 0xd4, 0x97, 0x33, 0x3d, 0x8f, 0xa1, 0x2f};
const uint8_t POINT_N[] = {0x03, 0xd8, 0xbb, 0xd6, 0xc6, 0x39, 0xc6, 0x29, 0x37, 0xb0, 0x4d,
                           0x99, 0x7f, 0x38, 0xc3, 0x77, 0x07, 0x19, 0xc6, 0x29, 0xd7, 0x01,
                           0x4d, 0x49, 0xa2, 0x4b, 0x4f, 0x98, 0xba, 0xa1, 0x29, 0x2b, 0x49};

bool Hkdf(const Bytes& key, const Bytes* salt, const std::string& info, size_t length, Bytes& out) {
    EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
    if (!kdf)
        return false;
    EVP_KDF_CTX* ctx = EVP_KDF_CTX_new(kdf);
    EVP_KDF_free(kdf);
    if (!ctx)
        return false;
    OSSL_PARAM params[5];
    OSSL_PARAM* p = params;
    *p++ = OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, const_cast<char*>("SHA256"), 0);
    *p++ =
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<uint8_t*>(key.data()), key.size());
    *p++ =
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<char*>(info.data()), info.size());
    if (salt)
        *p++ = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<uint8_t*>(salt->data()),
                                                 salt->size());
    *p = OSSL_PARAM_construct_end();
    out.assign(length, 0);
    bool ok = EVP_KDF_derive(ctx, out.data(), out.size(), params) == 1;
    EVP_KDF_CTX_free(ctx);
    return ok;
}

bool Hmac(const Bytes& key, const Bytes& data, Bytes& out) {
    EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    if (!mac)
        return false;
    EVP_MAC_CTX* ctx = EVP_MAC_CTX_new(mac);
    EVP_MAC_free(mac);
    if (!ctx)
        return false;
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, const_cast<char*>("SHA256"), 0),
        OSSL_PARAM_construct_end()};
    out.assign(32, 0);
    size_t produced = 0;
    bool ok = EVP_MAC_init(ctx, key.data(), key.size(), params) == 1 &&
              EVP_MAC_update(ctx, data.data(), data.size()) == 1 &&
              EVP_MAC_final(ctx, out.data(), &produced, out.size()) == 1 && produced == out.size();
    EVP_MAC_CTX_free(ctx);
    return ok;
}

void AppendWithLength(Bytes& tt, const uint8_t* data, size_t size) {
    uint64_t length = size;
    for (int i = 0; i < 8; ++i)
        tt.push_back(static_cast<uint8_t>(length >> (8 * i)));
    tt.insert(tt.end(), data, data + size);
}

void Wipe(Bytes& b) {
    if (!b.empty())
        OPENSSL_cleanse(b.data(), b.size());
    b.clear();
}

} // namespace

struct Spake2::Impl {
    EC_GROUP* group = EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1);
    BN_CTX* ctx = BN_CTX_secure_new();
    BIGNUM* w = BN_secure_new();
    BIGNUM* secret = BN_secure_new(); // x or y
    ~Impl() {
        BN_clear_free(secret);
        BN_clear_free(w);
        BN_CTX_free(ctx);
        EC_GROUP_free(group);
    }
    bool Ok() const { return group && ctx && w && secret; }
    EC_POINT* Point(const uint8_t* data, size_t size) const {
        EC_POINT* point = EC_POINT_new(group);
        if (point && EC_POINT_oct2point(group, point, data, size, ctx) != 1) {
            EC_POINT_free(point);
            return nullptr;
        }
        return point;
    }
    bool Encode(const EC_POINT* point, Bytes& out) const {
        out.assign(SHARE_SIZE, 0);
        return EC_POINT_point2oct(group, point, POINT_CONVERSION_UNCOMPRESSED, out.data(), out.size(), ctx) ==
               SHARE_SIZE;
    }
};

Spake2::Spake2(Role role, std::string idA, std::string idB)
    : impl_(new Impl), role_(role), idA_(std::move(idA)), idB_(std::move(idB)) {}

Spake2::~Spake2() {
    delete impl_;
    Wipe(w_);
    Wipe(ke_);
    Wipe(tt_);
    Wipe(ownConfirmation_);
    Wipe(peerConfirmation_);
}

bool Spake2::PasswordScalar(const std::string& pin, const std::string& appId, Bytes& w) {
    Bytes ikm(pin.begin(), pin.end());
    Bytes salt(appId.begin(), appId.end());
    Bytes wide;
    bool ok = Hkdf(ikm, &salt, "zochain spake2 password scalar", 48, wide);
    Wipe(ikm);
    if (!ok)
        return false;
    EC_GROUP* group = EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1);
    BN_CTX* ctx = BN_CTX_secure_new();
    BIGNUM* value = BN_secure_new();
    BIGNUM* reduced = BN_secure_new();
    ok = group && ctx && value && reduced && BN_bin2bn(wide.data(), static_cast<int>(wide.size()), value) &&
         BN_nnmod(reduced, value, EC_GROUP_get0_order(group), ctx) == 1;
    if (ok) {
        w.assign(SCALAR_SIZE, 0);
        ok = BN_bn2binpad(reduced, w.data(), static_cast<int>(w.size())) == static_cast<int>(SCALAR_SIZE);
    }
    BN_clear_free(reduced);
    BN_clear_free(value);
    BN_CTX_free(ctx);
    EC_GROUP_free(group);
    Wipe(wide);
    return ok;
}

bool Spake2::Start(const Bytes& w, const Bytes* scalar) {
    if (!impl_->Ok() || w.size() != SCALAR_SIZE)
        return false;
    const BIGNUM* order = EC_GROUP_get0_order(impl_->group);
    if (!BN_bin2bn(w.data(), static_cast<int>(w.size()), impl_->w) || BN_cmp(impl_->w, order) >= 0)
        return false;
    w_ = w;
    if (scalar) {
        if (scalar->size() != SCALAR_SIZE ||
            !BN_bin2bn(scalar->data(), static_cast<int>(scalar->size()), impl_->secret))
            return false;
    } else {
        do {
            if (BN_priv_rand_range(impl_->secret, order) != 1)
                return false;
        } while (BN_is_zero(impl_->secret));
    }
    if (BN_is_zero(impl_->secret) || BN_cmp(impl_->secret, order) >= 0)
        return false;
    const uint8_t* mask = role_ == Role::A ? POINT_M : POINT_N;
    EC_POINT* maskPoint = impl_->Point(mask, sizeof(POINT_M));
    EC_POINT* share = EC_POINT_new(impl_->group);
    bool ok = maskPoint && share &&
              EC_POINT_mul(impl_->group, share, impl_->secret, maskPoint, impl_->w, impl_->ctx) == 1 &&
              impl_->Encode(share, share_);
    EC_POINT_free(share);
    EC_POINT_free(maskPoint);
    return ok;
}

bool Spake2::Finish(const Bytes& peerShare) {
    if (share_.empty() || peerShare.size() != SHARE_SIZE || peerShare[0] != 0x04)
        return false;
    EC_POINT* peer = impl_->Point(peerShare.data(), peerShare.size());
    if (!peer)
        return false;
    // The peer's mask: N under B's share, M under A's.
    EC_POINT* mask = impl_->Point(role_ == Role::A ? POINT_N : POINT_M, sizeof(POINT_N));
    EC_POINT* unmasked = EC_POINT_new(impl_->group);
    EC_POINT* k = EC_POINT_new(impl_->group);
    Bytes kBytes;
    bool ok = mask && unmasked && k && EC_POINT_is_on_curve(impl_->group, peer, impl_->ctx) == 1 &&
              !EC_POINT_is_at_infinity(impl_->group, peer) &&
              EC_POINT_mul(impl_->group, unmasked, nullptr, mask, impl_->w, impl_->ctx) == 1 &&
              EC_POINT_invert(impl_->group, unmasked, impl_->ctx) == 1 &&
              EC_POINT_add(impl_->group, unmasked, peer, unmasked, impl_->ctx) == 1 &&
              EC_POINT_mul(impl_->group, k, nullptr, unmasked, impl_->secret, impl_->ctx) == 1 &&
              !EC_POINT_is_at_infinity(impl_->group, k) && impl_->Encode(k, kBytes);
    EC_POINT_free(k);
    EC_POINT_free(unmasked);
    EC_POINT_free(mask);
    EC_POINT_free(peer);
    if (!ok) {
        Wipe(kBytes);
        return false;
    }
    const Bytes& pA = role_ == Role::A ? share_ : peerShare;
    const Bytes& pB = role_ == Role::A ? peerShare : share_;
    tt_.clear();
    AppendWithLength(tt_, reinterpret_cast<const uint8_t*>(idA_.data()), idA_.size());
    AppendWithLength(tt_, reinterpret_cast<const uint8_t*>(idB_.data()), idB_.size());
    AppendWithLength(tt_, pA.data(), pA.size());
    AppendWithLength(tt_, pB.data(), pB.size());
    AppendWithLength(tt_, kBytes.data(), kBytes.size());
    AppendWithLength(tt_, w_.data(), w_.size());
    Wipe(kBytes);

    Bytes hash(32, 0);
    unsigned int hashLength = 0;
    if (EVP_Digest(tt_.data(), tt_.size(), hash.data(), &hashLength, EVP_sha256(), nullptr) != 1 ||
        hashLength != hash.size())
        return false;
    ke_.assign(hash.begin(), hash.begin() + 16);
    Bytes ka(hash.begin() + 16, hash.end());
    Wipe(hash);
    Bytes confirmationKeys;
    ok = Hkdf(ka, nullptr, "ConfirmationKeys", 32, confirmationKeys);
    Wipe(ka);
    if (!ok)
        return false;
    Bytes kcA(confirmationKeys.begin(), confirmationKeys.begin() + 16);
    Bytes kcB(confirmationKeys.begin() + 16, confirmationKeys.end());
    Wipe(confirmationKeys);
    Bytes cA, cB;
    ok = Hmac(kcA, tt_, cA) && Hmac(kcB, tt_, cB);
    Wipe(kcA);
    Wipe(kcB);
    if (!ok)
        return false;
    ownConfirmation_ = role_ == Role::A ? cA : cB;
    peerConfirmation_ = role_ == Role::A ? cB : cA;
    return true;
}

bool Spake2::CheckPeerConfirmation(const Bytes& mac) const {
    return !peerConfirmation_.empty() && mac.size() == peerConfirmation_.size() &&
           CRYPTO_memcmp(mac.data(), peerConfirmation_.data(), mac.size()) == 0;
}

} // namespace zochain
