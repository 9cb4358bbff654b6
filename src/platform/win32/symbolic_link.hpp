// Where a symbolic link points, from the reparse data that FSCTL_GET_REPARSE_POINT gives for it.
#pragma once

#include "platform/system_error.hpp"
#include "support/expected.hpp"

#include <span>
#include <string>
#include <string_view>

namespace platform::win32 {

// The link's target as a path: "\??\" forms become drive or UNC paths, a relative target is taken from the
// link's folder (or its drive, for one that starts with a separator). Reparse data of another kind than a
// symbolic link (a junction, a cloud placeholder) is refused as ERROR_FILE_NOT_FOUND, data that does not
// hold together as ERROR_INVALID_REPARSE_DATA.
support::expected<std::wstring, SystemError> symbolic_link_target(std::wstring_view link,
                                                                  std::span<const unsigned char> reparse_data);

}  // namespace platform::win32
