#pragma once

namespace platform {

// Raises the process's soft limit of open descriptors to its hard limit, as servers do, so that many
// clients at once do not exhaust them. Best effort: the limit stays as it was when the system refuses.
void raise_descriptor_limit();

}  // namespace platform
