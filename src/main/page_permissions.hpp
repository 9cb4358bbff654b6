// Which of the framework's module commands the page may call.
#pragma once

#include "framework/config.hpp"

namespace kivlomar {

// Granted module commands: only to local pages (served from the program's assets) in the window "main".
framework::Permissions page_permissions();

}  // namespace kivlomar
