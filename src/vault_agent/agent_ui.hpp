// How the agent reaches the user. The desktop shell implements it; the agent calls it from its threads.
#pragma once

#include <string_view>

namespace vault_agent {

class AgentUi {
public:
    virtual ~AgentUi() = default;
    // Asks whether this one signature with the key named `name`, requested by `client` (empty when unknown),
    // may go ahead; blocks the calling thread until the user answers. Never called on the UI thread.
    virtual bool confirm_key_use(std::string_view name, std::string_view client) = 0;
    // Reports a signature that was made.
    virtual void notify_key_used(std::string_view id, std::string_view name, std::string_view client) = 0;
};

}  // namespace vault_agent
