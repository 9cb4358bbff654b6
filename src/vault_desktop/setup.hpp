// The setup hook: the agent's key store and flags, the agent thread, and the registered AgentState.
#pragma once

#include "framework/app.hpp"
#include "support/expected.hpp"

#include <string>

namespace vault_desktop {

support::expected<void, std::string> setup_desktop(const framework::App& app);

}  // namespace vault_desktop
