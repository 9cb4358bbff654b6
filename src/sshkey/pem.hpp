// PEM (RFC 7468) and Base64 (RFC 4648).
#pragma once

#include "sshkey/error.hpp"
#include "support/secret.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace sshkey {

struct PemBlock {
    std::string label;
    support::SecretBytes der;  // the decoded body
};

// One PEM block: the whole text (white space around it allowed) is the block.
Result<PemBlock> pem_decode(std::string_view text);

std::string base64_encode(std::span<const std::uint8_t> octets, bool padded = true);

}  // namespace sshkey
