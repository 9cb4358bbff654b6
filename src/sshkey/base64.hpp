// Base64 (RFC 4648 section 4), strict and lenient.
#pragma once

#include "sshkey/error.hpp"
#include "support/secret.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace sshkey {

std::string base64_encode(std::span<const std::uint8_t> octets, bool padded = true);

// The padding required; space, tab, CR and LF between characters allowed (RFC 7468 section 3,
// laxbase64text).
Result<support::SecretBytes> decode_base64(std::string_view text);

// White space (tab, LF, FF, CR, space) and "=" skipped anywhere, leftover bits dropped; nothing when
// a byte is neither in the alphabet nor skipped.
std::optional<support::SecretBytes> decode_base64_lenient(std::string_view text);

}  // namespace sshkey
