// Signatures as the SSH agent protocol wants them. Every signature is deterministic, and signing
// is safe on several threads at once with the same key.
#pragma once

#include "sshkey/error.hpp"
#include "sshkey/private_key.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace sshkey {

struct Signature {
    std::string algorithm;  // "ssh-ed25519", "ecdsa-sha2-nistp256", "rsa-sha2-512", ...
    // Ed25519: 64 octets; ECDSA: mpint r then mpint s; RSA: exactly the modulus length.
    std::vector<std::uint8_t> octets;
};

// Ed25519 (RFC 8032), ECDSA P-256 with SHA-256 and P-384 with SHA-384 (RFC 6979 nonces).
// Fails for RSA (use rsa_sign), P-521 and every other kind, for an Ed25519 key whose public key
// is not the one its seed gives, and for an ECDSA key whose scalar is invalid or does not give its
// public point.
Result<Signature> sign(const PrivateKey& key, std::span<const std::uint8_t> data);

enum class RsaHash { sha256, sha512 };

// RSASSA-PKCS1-v1_5 (RFC 8017 section 8.2) with "rsa-sha2-256" or "rsa-sha2-512" (RFC 8332).
// The key (n, e, d, p, q) is checked before use, the signature is verified before it is
// returned. Fails for every kind other than RSA.
Result<Signature> rsa_sign(const PrivateKey& key, RsaHash hash, std::span<const std::uint8_t> data);

// The signature blob of RFC 4253 section 6.6: string algorithm, string octets.
std::vector<std::uint8_t> signature_blob(const Signature& signature);

}  // namespace sshkey
