#pragma once

#include "platform/system_error.hpp"
#include "support/expected.hpp"

#include <string>

namespace platform {

// The user's profile folder: $HOME when it is set and not empty, else the home folder that the password
// database gives for our user.
support::expected<std::string, SystemError> profile_folder();

}  // namespace platform
