// Key pairs from the DER forms of PEM blocks: PKCS#1 (RFC 8017 A.1.2), SEC1 ECPrivateKey
// (RFC 5915), PKCS#8 PrivateKeyInfo (RFC 5208), and Ed25519 from its seed (RFC 8032).
#pragma once

#include "sshkey/error.hpp"
#include "sshkey/key_pair.hpp"
#include "support/secret.hpp"

#include <cstdint>
#include <span>

namespace sshkey {

enum class Curve { p256, p384 };

// An RSA private key as PKCS#1 carries it; big-endian magnitudes.
struct RsaPrivateKey {
    support::SecretBytes n, e, d, p, q, dp, dq, qinv;
};

// A well-formed two-prime RSAPrivateKey; nothing about its numbers is checked yet.
Result<RsaPrivateKey> decode_pkcs1_rsa(std::span<const std::uint8_t> der);
// A PrivateKeyInfo whose algorithm is rsaEncryption around a PKCS#1 RSAPrivateKey.
Result<RsaPrivateKey> decode_pkcs8_rsa(std::span<const std::uint8_t> der);
// The SSH RSA key pair: checks the size (1024 to 16384 bits) and that the numbers belong
// together.
Result<KeyPair> rsa_key_pair(const RsaPrivateKey& key);

// An ECPrivateKey whose secret is a valid scalar of the curve (the curve's length, or shorter
// down to 24 octets); a public key it carries must be the secret's. The curve parameters it
// carries are not compared.
Result<KeyPair> decode_sec1_ec(std::span<const std::uint8_t> der, Curve curve);
// A PrivateKeyInfo for id-ecPublicKey on the curve around an ECPrivateKey as above.
Result<KeyPair> decode_pkcs8_ec(std::span<const std::uint8_t> der, Curve curve);

KeyPair ed25519_key_pair(std::span<const std::uint8_t, 32> seed);

}  // namespace sshkey
