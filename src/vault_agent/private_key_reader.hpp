// Turns a pushed key text into an agent key, or into the one text that tells the user why not.
#pragma once

#include "sshkey/base64.hpp"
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
support::SecretString pem_body_text(std::string_view text);

// The lenient decoder reads that body.
using sshkey::decode_base64_lenient;

}  // namespace vault_agent
