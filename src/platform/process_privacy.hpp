// Keeping the process's memory, which holds private keys, to the process.
#pragma once

#include "platform/system_error.hpp"
#include "support/expected.hpp"

namespace platform {

// No core dump is written, and other processes of the same user can neither attach to the process nor
// read its memory (as OpenSSH's agent does). Called first thing at start-up.
support::expected<void, SystemError> keep_memory_private();

}  // namespace platform
