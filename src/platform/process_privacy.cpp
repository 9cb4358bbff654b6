/*
 * Clears the process's dumpable flag through prctl, reporting errno as a SystemError when refused.
 */
#include "platform/process_privacy.hpp"

#include <sys/prctl.h>

namespace platform {

support::expected<void, SystemError> keep_memory_private() {
    if (prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) return support::unexpected(last_system_error());
    return {};
}

}  // namespace platform
