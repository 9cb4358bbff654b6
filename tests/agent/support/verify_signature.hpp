// Checks a signature the agent made against the key's public blob, independently of the key facility.
#pragma once

#include "agent_client.hpp"

#include <cstdint>
#include <span>
#include <string>

namespace agent_test {

// True when `reply`'s algorithm suits the blob's key kind and its signature verifies over `data`:
// Ed25519 (RFC 8032), ECDSA with the curve's hash (RFC 5656), RSA PKCS#1 v1.5 with SHA-256 or SHA-512
// (RFC 8332).
bool signature_verifies(std::span<const std::uint8_t> public_blob, std::span<const std::uint8_t> data,
                        const SignatureReply& reply);

}  // namespace agent_test
