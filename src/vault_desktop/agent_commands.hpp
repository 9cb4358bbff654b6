// The page's commands for the SSH agent.
#pragma once

#include "framework/command.hpp"

namespace vault_desktop {

void vault_agent_set(framework::CommandRequest& request);
void vault_agent_clear(framework::CommandRequest& request);
void vault_agent_status(framework::CommandRequest& request);
void vault_lock_on_sleep(framework::CommandRequest& request);

}  // namespace vault_desktop
