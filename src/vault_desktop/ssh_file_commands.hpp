// The page's commands for the user's SSH files.
#pragma once

#include "framework/command.hpp"
#include "framework/decode.hpp"
#include "vault_desktop/ssh_files.hpp"

namespace vault_desktop {

void vault_ssh_dir_read(framework::CommandRequest& request);
void vault_ssh_config_write(framework::CommandRequest& request);
void vault_open_terminal(framework::CommandRequest& request);

}  // namespace vault_desktop

// An object with `alias` and `public_key`, or an array of the two texts in that order.
template <>
struct framework::Decoder<vault_desktop::PublicKeyFile> {
    static Decoded<vault_desktop::PublicKeyFile> decode(const nlohmann::json& value);
};
