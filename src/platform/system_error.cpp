/*
 * Builds SystemError values whose text is the category's message plus the numeric code;
 * last_system_error reads errno at the call.
 */
#include "platform/system_error.hpp"

#include <cerrno>

namespace platform {

std::string display_text(std::error_code code) {
    return code.message() + " (os error " + std::to_string(code.value()) + ")";
}

SystemError system_error(std::error_code code) { return {code, display_text(code)}; }

SystemError last_system_error() { return system_error(std::error_code(errno, std::system_category())); }

}  // namespace platform
