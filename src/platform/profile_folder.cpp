/*
 * Gives the user's home folder: a non-empty HOME, else the password-database entry for the real
 * user id.
 */
#include "platform/profile_folder.hpp"

#include <cerrno>
#include <cstdlib>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace platform {

support::expected<std::string, SystemError> profile_folder() {
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return std::string(home);

    long suggested = sysconf(_SC_GETPW_R_SIZE_MAX);
    // When the system suggests no size, sysconf gives -1 and the buffer starts at 1024 bytes.
    std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 1024);
    passwd entry{};
    passwd* found = nullptr;
    for (;;) {
        int status = getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found);
        // On ERANGE the buffer doubles (1024, 2048, ...) up to 1 MiB; past that, ERANGE is
        // reported as the failure.
        if (status == ERANGE && buffer.size() < (1u << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (status != 0) return support::unexpected(system_error(std::error_code(status, std::system_category())));
        break;
    }
    // A uid with no entry leaves found null while status is 0.
    if (found == nullptr || found->pw_dir == nullptr || *found->pw_dir == '\0')
        return support::unexpected(
            SystemError{std::make_error_code(std::errc::no_such_file_or_directory), "the user has no home folder"});
    return std::string(found->pw_dir);
}

}  // namespace platform
