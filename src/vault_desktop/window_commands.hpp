// The five commands with which the page drives its frameless window.
#pragma once

#include "framework/command.hpp"

namespace vault_desktop {

void win_close(framework::CommandRequest& request);
void win_minimize(framework::CommandRequest& request);
void win_is_maximized(framework::CommandRequest& request);
void win_toggle_maximize(framework::CommandRequest& request);
void win_start_dragging(framework::CommandRequest& request);

}  // namespace vault_desktop
