// Turns a pushed key text into an agent key, or into the one text that tells the user why not.
#pragma once

#include "support/expected.hpp"
#include "support/secret.hpp"
#include "vault_agent/agent_key.hpp"
#include "vault_agent/key_input.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace vault_agent {

support::expected<AgentKey, std::string> parse_private_key(const KeyInput& input);

// The Base64 body of a PEM block: the lines that do not start with five hyphens, joined.
std::string pem_body_text(std::string_view text);

// Base64 that skips white space and "=" anywhere and drops leftover bits; nothing when a byte is
// neither in the alphabet nor skipped.
std::optional<support::SecretBytes> decode_base64_lenient(std::string_view text);

}  // namespace vault_agent
