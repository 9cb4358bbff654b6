#include "platform/descriptor_limit.hpp"

namespace platform {

// Windows sets no per-process limit on open handles that a program could raise.
void raise_descriptor_limit() {}

}  // namespace platform
