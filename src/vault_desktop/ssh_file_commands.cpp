/*
 * Exposes the SSH file operations as page commands and decodes PublicKeyFile from JSON. Each
 * command takes its arguments in order and stops at the first one that fails to decode, since
 * take_arg has already rejected the call. An operation's failure text becomes a rejection
 * converted to valid UTF-8, and its result becomes ordered JSON.
 */
#include "vault_desktop/ssh_file_commands.hpp"

#include <nlohmann/json.hpp>

#include "framework/strict_json.hpp"
#include "support/text.hpp"
#include "vault_desktop/command_args.hpp"

namespace framework {

Decoded<vault_desktop::PublicKeyFile> Decoder<vault_desktop::PublicKeyFile>::decode(const nlohmann::json& value) {
    // Shared by both forms, so an object and a two-element array check their texts the same way,
    // alias before public_key.
    auto fields = [](const nlohmann::json& alias, const nlohmann::json& key) -> Decoded<vault_desktop::PublicKeyFile> {
        auto alias_text = KV_TRY(Decoder<std::string>::decode(alias));
        auto key_text = KV_TRY(Decoder<std::string>::decode(key));
        return vault_desktop::PublicKeyFile{std::move(alias_text), std::move(key_text)};
    };
    if (value.is_object()) {
        const auto alias = value.find("alias");
        // Members other than alias and public_key are not looked at.
        if (alias == value.end()) return support::unexpected(missing_field("alias"));
        const auto key = value.find("public_key");
        if (key == value.end()) return support::unexpected(missing_field("public_key"));
        return fields(*alias, *key);
    }
    if (value.is_array()) {
        // Only exactly two elements pass: one element gives the "with 2 elements" error, and three
        // or more give the "fewer elements" one.
        if (value.size() < 2)
            return support::unexpected(invalid_length(value.size(), "struct PublicKeyFile with 2 elements"));
        if (value.size() > 2) return support::unexpected(invalid_length(value.size(), "fewer elements in array"));
        return fields(value[0], value[1]);
    }
    return support::unexpected(invalid_type(value, "struct PublicKeyFile"));
}

}  // namespace framework

namespace vault_desktop {
namespace {

using OrderedJson = nlohmann::ordered_json;

// A system's message may come in a locale's own encoding; the page gets UTF-8 whatever it was.
void reject(framework::CommandRequest& request, const std::string& text) {
    request.responder().reject_text(support::to_valid_utf8(text));
}

}  // namespace

void vault_ssh_dir_read(framework::CommandRequest& request) {
    auto entries = read_ssh_dir();
    if (!entries) return reject(request, entries.error());
    OrderedJson answer = OrderedJson::array();
    for (const auto& entry : *entries) {
        // The private key text is copied out of its SecretString into a plain string inside the
        // JSON tree.
        OrderedJson item{{"file", entry.file}, {"private_key", std::string(entry.private_key.view())}};
        if (entry.public_key) item["public_key"] = *entry.public_key;
        // public_key is left out of the item when no public text was found, while encrypted is
        // always present.
        item["encrypted"] = entry.encrypted;
        answer.push_back(std::move(item));
    }
    auto text = answer.dump();
    // This runs after dump, so the answer text already exists before the tree's strings, key texts
    // included, are wiped.
    framework::wipe_strings(answer);
    request.responder().resolve_json_text(std::move(text));
}

void vault_ssh_config_write(framework::CommandRequest& request) {
    auto config = take_arg<std::string>(request, "config");
    if (!config) return;
    auto public_keys = take_arg<std::vector<PublicKeyFile>>(request, "publicKeys");
    if (!public_keys) return;
    // A null knownHosts becomes the empty text, which writes an empty known hosts file.
    auto known_hosts = take_arg<std::optional<std::string>>(request, "knownHosts");
    if (!known_hosts) return;
    auto result = write_ssh_config(*config, *public_keys, known_hosts->value_or(std::string()));
    if (!result) return reject(request, result.error());
    OrderedJson answer{{"path", result->path}, {"include_added", result->include_added}};
    request.responder().resolve_json_text(answer.dump());
}

void vault_open_terminal(framework::CommandRequest& request) {
    auto alias = take_arg<std::string>(request, "alias");
    if (!alias) return;
    auto opened = open_terminal(*alias);
    if (!opened) return reject(request, opened.error());
    answer_null(request);
}

}  // namespace vault_desktop
