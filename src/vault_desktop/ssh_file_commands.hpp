// The page's commands for the user's SSH files.
#pragma once

#include "framework/command.hpp"

namespace vault_desktop {

void vault_ssh_dir_read(framework::CommandRequest& request);
void vault_ssh_config_write(framework::CommandRequest& request);
void vault_open_terminal(framework::CommandRequest& request);

}  // namespace vault_desktop
