// One loaded key of the agent's key list.
#pragma once

#include "sshkey/private_key.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace vault_agent {

struct AgentKey {
    std::string id;
    std::string name;  // the identity's comment in the agent's answers, not the key's own comment
    sshkey::PrivateKey private_key;
    std::vector<std::uint8_t> public_key_blob;
    std::string fingerprint;
    bool confirm = false;
};

}  // namespace vault_agent
