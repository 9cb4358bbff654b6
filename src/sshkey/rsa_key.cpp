/*
 * Runs the RSA private-key operation on OpenSSL's libcrypto. prepare_rsa takes the numbers checked
 * by read_rsa_numbers, copies them into secure BIGNUMs and builds an EVP_PKEY key pair wrapped in
 * RsaKey. RsaKey::sign hashes the data, signs the digest with PKCS#1 v1.5 padding and verifies the
 * result against the same key before returning it. The EVP_PKEY is only read after it is built,
 * and each sign call makes its own contexts.
 */
#include "sshkey/rsa_key.hpp"

#include <botan/bigint.h>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>

#include <array>

namespace sshkey::detail {

namespace {

// Deleters for the unique_ptr aliases below, so each libcrypto object is released on every return
// path; BIGNUMs are cleared as they are freed.
struct PkeyFree {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct CtxFree {
    void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
};
struct BnFree {
    void operator()(BIGNUM* p) const { BN_clear_free(p); }
};
struct BldFree {
    void operator()(OSSL_PARAM_BLD* p) const { OSSL_PARAM_BLD_free(p); }
};
struct ParamFree {
    void operator()(OSSL_PARAM* p) const { OSSL_PARAM_free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using Ctx = std::unique_ptr<EVP_PKEY_CTX, CtxFree>;
using Bn = std::unique_ptr<BIGNUM, BnFree>;

// BIGNUMs flagged secure so that OpenSSL's parameter builder keeps them in memory it clears.
Bn secure_bn(const Botan::BigInt& value) {
    support::SecretBytes octets = Botan::BigInt::encode_locked(value);
    Bn bn(BN_secure_new());
    // On any failure the BIGNUM is dropped and a null one returned, which prepare_rsa treats as an
    // error.
    if (bn && !BN_bin2bn(octets.data(), static_cast<int>(octets.size()), bn.get())) bn.reset();
    return bn;
}

}  // namespace

struct RsaKey::Impl {
    Pkey pkey;
    // Modulus length in octets, which is also each signature's length.
    std::size_t k = 0;
};

RsaKey::RsaKey(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
RsaKey::~RsaKey() = default;

std::size_t RsaKey::modulus_octets() const { return impl_->k; }

Result<std::vector<std::uint8_t>> RsaKey::sign(RsaHash hash, std::span<const std::uint8_t> data) const {
    // SHA-256 needs at least 19 + 32 + 11 = 62 octets and SHA-512 at least 94; a 2048-bit modulus
    // (256 octets) fits both.
    if (!modulus_holds_digest_info(impl_->k, hash)) return fail(Error::modulus_too_short);
    const EVP_MD* md = hash == RsaHash::sha256 ? EVP_sha256() : EVP_sha512();
    std::array<std::uint8_t, EVP_MAX_MD_SIZE> digest{};
    unsigned int digest_length = 0;
    // The digest is computed here and handed to EVP_PKEY_sign, so the signing context sees only
    // the digest.
    if (EVP_Digest(data.data(), data.size(), digest.data(), &digest_length, md, nullptr) != 1)
        return fail(Error::crypto);

    // With a digest set, PKCS#1 padding is RSASSA-PKCS1-v1_5: libcrypto builds the DigestInfo.
    const auto context = [&](auto init) {
        // A fresh context per call keeps concurrent signers from sharing a libcrypto context; any
        // failing setup step yields a null context.
        Ctx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, impl_->pkey.get(), nullptr));
        if (!ctx || init(ctx.get()) <= 0 || EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) <= 0 ||
            EVP_PKEY_CTX_set_signature_md(ctx.get(), md) <= 0)
            ctx.reset();
        return ctx;
    };
    std::vector<std::uint8_t> signature(impl_->k);
    std::size_t length = signature.size();
    const auto signer = context(EVP_PKEY_sign_init);
    // A signature whose length differs from k is refused, so every returned signature is exactly
    // the modulus length.
    if (!signer || EVP_PKEY_sign(signer.get(), signature.data(), &length, digest.data(), digest_length) <= 0 ||
        length != impl_->k)
        return fail(Error::crypto);
    // Verify after signing: a fault in the private-key operation must not leave the agent.
    const auto verifier = context(EVP_PKEY_verify_init);
    if (!verifier ||
        EVP_PKEY_verify(verifier.get(), signature.data(), signature.size(), digest.data(), digest_length) != 1)
        return fail(Error::verification_failed);
    return signature;
}

Result<std::unique_ptr<RsaKey>> prepare_rsa(const KeyPair& pair) {
    auto numbers = KV_TRY(read_rsa_numbers(pair));
    const auto& [n, e, d, p, q, dp, dq, qinv] = numbers;

    // Each number is copied into secure memory; a null result from any copy fails the whole build
    // below.
    Bn bn_n = secure_bn(n), bn_e = secure_bn(e), bn_d = secure_bn(d), bn_p = secure_bn(p), bn_q = secure_bn(q),
       bn_dp = secure_bn(dp), bn_dq = secure_bn(dq), bn_qinv = secure_bn(qinv);
    std::unique_ptr<OSSL_PARAM_BLD, BldFree> builder(OSSL_PARAM_BLD_new());
    if (!bn_n || !bn_e || !bn_d || !bn_p || !bn_q || !bn_dp || !bn_dq || !bn_qinv || !builder ||
        !OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_N, bn_n.get()) ||
        !OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_E, bn_e.get()) ||
        !OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_D, bn_d.get()) ||
        !OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_FACTOR1, bn_p.get()) ||
        !OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_FACTOR2, bn_q.get()) ||
        !OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_EXPONENT1, bn_dp.get()) ||
        !OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_EXPONENT2, bn_dq.get()) ||
        !OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_COEFFICIENT1, bn_qinv.get()))
        return fail(Error::crypto);
    std::unique_ptr<OSSL_PARAM, ParamFree> params(OSSL_PARAM_BLD_to_param(builder.get()));
    Ctx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
    EVP_PKEY* raw = nullptr;
    // EVP_PKEY_KEYPAIR makes libcrypto take both the public and private parameters, including the
    // CRT values, from params.
    if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) <= 0 ||
        EVP_PKEY_fromdata(ctx.get(), &raw, EVP_PKEY_KEYPAIR, params.get()) <= 0)
        return fail(Error::crypto);

    auto impl = std::make_unique<RsaKey::Impl>();
    impl->pkey.reset(raw);
    // Example: a 2048-bit n gives 256 octets.
    impl->k = n.bytes();
    return std::make_unique<RsaKey>(std::move(impl));
}

}  // namespace sshkey::detail
