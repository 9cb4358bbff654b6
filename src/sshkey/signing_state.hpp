// What a private key prepares once, when it is made, so that each signature costs only the
// signature. Read-only after it is made.
#pragma once

#include "sshkey/error.hpp"
#include "sshkey/key_pair.hpp"
#include "support/secret.hpp"

#include <memory>
#include <optional>

namespace Botan {
class ECDSA_PrivateKey;
class Ed25519_PrivateKey;
}  // namespace Botan

namespace sshkey::detail {

class RsaKey;

struct SigningState {
    SigningState();
    ~SigningState();

    // Why the key cannot sign, when it cannot.
    std::optional<Error> unusable;
    std::unique_ptr<Botan::Ed25519_PrivateKey> ed25519;
    std::unique_ptr<Botan::ECDSA_PrivateKey> ecdsa;
    std::unique_ptr<RsaKey> rsa;
};

std::unique_ptr<SigningState> prepare_signing(const KeyPair& pair);

}  // namespace sshkey::detail
