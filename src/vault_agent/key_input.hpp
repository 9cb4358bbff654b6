// One key pushed by the page. Move-only: its private key and passphrase are zero-filled when it
// is released.
#pragma once

#include "support/secret.hpp"

#include <optional>
#include <string>

namespace vault_agent {

struct KeyInput {
    std::string id;
    std::string name;
    support::SecretString private_key;
    std::optional<support::SecretString> passphrase;
    bool confirm = false;
};

}  // namespace vault_agent
