/*
 * Produces SSH signatures from a PrivateKey's prepared signing state. sign sends Ed25519 and ECDSA
 * keys to Botan signers built per call, rsa_sign hands RSA keys to RsaKey::sign, and
 * signature_blob wraps any result in an algorithm-name string and an octet string. A key whose
 * preparation failed returns the reason stored then.
 */
#include "sshkey/sign.hpp"

#include "sshkey/rsa_key.hpp"
#include "sshkey/signing_state.hpp"
#include "sshkey/wire.hpp"

#include <botan/ecdsa.h>
#include <botan/ed25519.h>
#include <botan/exceptn.h>
#include <botan/pubkey.h>
#include <botan/system_rng.h>

namespace sshkey {

namespace {

// RFC 8032 section 5.1.6, pure Ed25519.
Result<Signature> sign_ed25519(const detail::SigningState& state, std::span<const std::uint8_t> data) {
    try {
        Botan::PK_Signer signer(*state.ed25519, Botan::system_rng(), "Pure");
        return Signature{"ssh-ed25519", signer.sign_message(data.data(), data.size(), Botan::system_rng())};
    } catch (const Botan::Exception&) {
        return fail(Error::crypto);
    }
}

// RFC 5656 section 3.1.2: mpint r, mpint s. The nonce is RFC 6979's, which Botan's ECDSA uses.
Result<Signature> sign_ecdsa(KeyType type, const detail::SigningState& state, std::span<const std::uint8_t> data) {
    const bool p256 = type == KeyType::ecdsa_p256;
    try {
        Botan::PK_Signer signer(*state.ecdsa, Botan::system_rng(), p256 ? "EMSA1(SHA-256)" : "EMSA1(SHA-384)",
                                Botan::IEEE_1363);
        const auto rs = signer.sign_message(data.data(), data.size(), Botan::system_rng());
        // IEEE_1363 gives r and s as equal fixed-length halves, for P-256 64 octets split 32 and
        // 32; each half is then written as an mpint, which drops leading zeros.
        const auto half = rs.size() / 2;
        WireWriter out;
        out.mpint(std::span(rs).first(half));
        out.mpint(std::span(rs).subspan(half));
        return Signature{std::string(algorithm_name(type)), std::move(out).bytes()};
    } catch (const Botan::Exception&) {
        return fail(Error::crypto);
    }
}

}  // namespace

Result<Signature> sign(const PrivateKey& key, std::span<const std::uint8_t> data) {
    const auto& state = key.signing_state();
    switch (key.type()) {
    case KeyType::ed25519:
        // The reason stored at preparation is returned before any state pointer is read.
        if (state.unusable) return fail(*state.unusable);
        return sign_ed25519(state, data);
    case KeyType::ecdsa_p256:
    case KeyType::ecdsa_p384:
        if (state.unusable) return fail(*state.unusable);
        return sign_ecdsa(key.type(), state, data);
    // RSA lands here too: it needs a hash choice, which only rsa_sign takes.
    default: return fail(Error::signing_unsupported);
    }
}

Result<Signature> rsa_sign(const PrivateKey& key, RsaHash hash, std::span<const std::uint8_t> data) {
    if (key.type() != KeyType::rsa) return fail(Error::signing_unsupported);
    const auto& state = key.signing_state();
    if (state.unusable) return fail(*state.unusable);
    const auto& rsa = *state.rsa;
    auto octets = KV_TRY(rsa.sign(hash, data));
    // The algorithm name follows the chosen hash, not the key's own type name.
    return Signature{hash == RsaHash::sha256 ? "rsa-sha2-256" : "rsa-sha2-512", std::move(octets)};
}

std::vector<std::uint8_t> signature_blob(const Signature& signature) {
    WireWriter out;
    out.string(signature.algorithm);
    out.string(signature.octets);
    return std::move(out).bytes();
}

}  // namespace sshkey
