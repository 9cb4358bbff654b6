// The page's permission data: the modules' manifests and the access table resolved from them and the
// capabilities (config/permissions, config/capabilities) when the program is built.
#pragma once

#include "framework/config.hpp"

namespace kivlomar {

// Defined in the source that tools/permission_gen.py writes.
framework::PagePermissions page_permissions();

}  // namespace kivlomar
