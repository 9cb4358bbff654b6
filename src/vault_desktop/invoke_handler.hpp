// The program's command handler: the twelve desktop commands of the page.
#pragma once

#include "framework/command.hpp"

namespace vault_desktop {

// Handles exactly the twelve command names (byte for byte) and answers each call once; declines every
// other name untouched, and the framework answers its not-found error.
bool desktop_invoke_handler(framework::CommandRequest& request);

}  // namespace vault_desktop
