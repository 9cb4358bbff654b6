// PEM (RFC 7468).
#pragma once

#include "sshkey/base64.hpp"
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

}  // namespace sshkey
