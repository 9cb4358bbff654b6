// The user's SSH files: listing the private keys of ~/.ssh, writing the vault's SSH configuration with
// its key and known-hosts files, and opening a terminal that runs ssh to one host alias.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/system_error.hpp"
#include "support/expected.hpp"
#include "support/secret.hpp"

namespace vault_desktop {

struct SshDirEntry {
    std::string file;
    support::SecretString private_key;
    std::optional<std::string> public_key;
    bool encrypted = false;
};

struct PublicKeyFile {
    std::string alias;
    std::string public_key;
};

struct SshConfigWriteResult {
    std::string path;
    bool include_added = false;
};

// A failure of one of the services: the text the page shows.
template <class T>
using SshResult = support::expected<T, std::string>;

// The private-key files of ~/.ssh with their public keys, sorted by name.
SshResult<std::vector<SshDirEntry>> read_ssh_dir();

// Writes ~/.ssh/pemvitra_config, one public-key file per alias and the vault's known hosts, and puts the
// include block at the top of ~/.ssh/config when it lacks one. Every alias and known-hosts line is
// checked, and the user's configuration read, before the first file is written; every file is written
// beside its own before the first is renamed into place, so a failed write changes none of them.
SshResult<SshConfigWriteResult> write_ssh_config(std::string_view config, const std::vector<PublicKeyFile>& public_keys,
                                                 std::string_view known_hosts);

// A terminal running `ssh ALIAS`.
SshResult<void> open_terminal(std::string_view alias);

// 1 to 64 bytes of ASCII letters, digits, ".", "_" and "-", not beginning with "-".
bool is_valid_host_alias(std::string_view alias);

// Replaces the file whole, through a temporary file beside it that is renamed over it; a link at the
// path is written through to its target.
support::expected<void, platform::SystemError> write_file_atomic(const std::string& path, std::string_view bytes);

// Creates the folder (and its missing parents) unless something is already there.
support::expected<void, platform::SystemError> ensure_dir(const std::string& path);

// The lines of the text, each trimmed, the empty ones left out.
std::vector<std::string_view> non_empty_trimmed_lines(std::string_view text);

// True when a line is a marker line ("@...") or has other than three fields.
bool has_invalid_known_hosts_line(const std::vector<std::string_view>& lines);

// True when a line, trimmed, starts with "include" in any case and names pemvitra_config.
bool config_has_vault_include(std::string_view text);

// The block put at the top of ~/.ssh/config.
std::string ssh_config_header();

// The temporary file's name for a target: its extension replaced by "pemvitra-tmp".
std::string temporary_path(std::string_view path);

}  // namespace vault_desktop
