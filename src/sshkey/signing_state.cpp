/*
 * Builds the per-key signing state once from a KeyPair. prepare_signing picks a preparer by key
 * type, and each either stores a ready Botan or RsaKey object or records in unusable why the key
 * cannot sign. It never fails outright, so make_private_key always gets a state back.
 */
#include "sshkey/signing_state.hpp"

#include "sshkey/ec.hpp"
#include "sshkey/rsa_key.hpp"

#include <botan/ecdsa.h>
#include <botan/ed25519.h>
#include <botan/exceptn.h>
#include <botan/mem_ops.h>
#include <botan/system_rng.h>

namespace sshkey::detail {

SigningState::SigningState() = default;
SigningState::~SigningState() = default;

namespace {

void prepare_ed25519(const KeyPair& pair, SigningState& state) {
    const auto& public_key = pair.fields[0];
    const auto& secret = pair.fields[1];  // seed, then the public key as stored
    // Only the first 32 octets, the seed, make the key; the public key is then derived from it.
    auto key = std::make_unique<Botan::Ed25519_PrivateKey>(support::SecretBytes(secret.begin(), secret.begin() + 32));
    const auto derived = key->get_public_key();
    // Both stored copies of the public key must equal the derived one, compared in constant time.
    const bool matches = derived.size() == 32 && Botan::constant_time_compare(derived.data(), public_key.data(), 32) &&
                         Botan::constant_time_compare(derived.data(), secret.data() + 32, 32);
    if (!matches) {
        state.unusable = Error::public_key_incorrect;
        return;
    }
    state.ed25519 = std::move(key);
}

void prepare_ecdsa(const KeyPair& pair, SigningState& state) {
    const auto& group = ec_group(pair.type);
    const Botan::BigInt scalar(pair.fields[2].data(), pair.fields[2].size());
    // Valid scalars run from 1 to the group order minus one; zero and larger values are refused
    // before Botan sees them.
    if (scalar < 1 || scalar >= group.get_order()) {
        state.unusable = Error::scalar_invalid;
        return;
    }
    const auto point = ec_point(pair.type, pair.fields[1]);
    try {
        auto key = std::make_unique<Botan::ECDSA_PrivateKey>(Botan::system_rng(), group, scalar);
        if (!point || key->public_point() != *point) {
            state.unusable = Error::public_key_incorrect;
            return;
        }
        state.ecdsa = std::move(key);
    } catch (const Botan::Exception&) {
        // Any Botan failure while building the key leaves the key unusable rather than escaping.
        state.unusable = Error::crypto;
    }
}

}  // namespace

std::unique_ptr<SigningState> prepare_signing(const KeyPair& pair) {
    auto state = std::make_unique<SigningState>();
    switch (pair.type) {
    case KeyType::ed25519: prepare_ed25519(pair, *state); break;
    case KeyType::ecdsa_p256:
    case KeyType::ecdsa_p384: prepare_ecdsa(pair, *state); break;
    case KeyType::rsa:
        if (auto rsa = prepare_rsa(pair)) {
            state->rsa = std::move(*rsa);
        } else {
            state->unusable = rsa.error();
        }
        break;
    default: state->unusable = Error::signing_unsupported; break;
    }
    return state;
}

}  // namespace sshkey::detail
