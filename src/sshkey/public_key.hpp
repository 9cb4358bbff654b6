// Public keys in their SSH wire encoding, the one-line OpenSSH form and fingerprints.
#pragma once

#include "sshkey/error.hpp"
#include "sshkey/key_type.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace sshkey {

struct PublicKey {
    KeyType type;
    std::vector<std::uint8_t> blob;  // SSH wire encoding: algorithm name, then the public fields
};

// Reads a whole public-key blob (Ed25519, ECDSA P-256/P-384/P-521, RSA, and the carried kinds),
// checking field sizes, curve names and EC points; trailing octets are refused.
Result<PublicKey> read_public_key_blob(std::span<const std::uint8_t> blob);

// "SHA256:" and the unpadded standard Base64 of the SHA-256 of the blob.
std::string fingerprint_sha256(std::span<const std::uint8_t> blob);

// "algorithm base64(blob)", then " comment" when the comment is not empty.
std::string public_key_line(KeyType type, std::span<const std::uint8_t> blob, std::string_view comment);

}  // namespace sshkey
