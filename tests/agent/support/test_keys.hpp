// Keys made at test time by ssh-keygen, in the OpenSSH private-key format the vault pushes.
#pragma once

#include "vault_agent/key_input.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace agent_test {

using Bytes = std::vector<std::uint8_t>;

enum class KeyKind { ed25519, ecdsa_p256, ecdsa_p384, ecdsa_p521, rsa2048, rsa3072, rsa4096 };

std::string kind_label(KeyKind kind);

struct TestKey {
    KeyKind kind;
    std::string private_path;
    std::string public_path;
    std::string private_text;
    std::string algorithm;    // the public key's algorithm name, "ssh-ed25519", "ssh-rsa", ...
    std::string public_line;  // "algorithm base64", without the comment
    Bytes blob;
};

// Makes a key with ssh-keygen in `dir` (files `file_name` and `file_name`.pub); the key's own comment is
// `comment`. Throws when ssh-keygen fails.
TestKey generate_key(const std::string& dir, KeyKind kind, const std::string& file_name,
                     const std::string& comment = "own comment");

// A key made before: `file_name` and `file_name`.pub in `dir`. Throws when they cannot be read.
TestKey read_key(const std::string& dir, KeyKind kind, const std::string& file_name);

// One key per kind for the whole test process, made on first use; read from the folder that KV_TEST_KEYS
// names, when it is set, where make_test_keys made them with the comment "own comment".
const TestKey& shared_key(KeyKind kind);

vault_agent::KeyInput key_input(const TestKey& key, std::string id, std::string name, bool confirm = false);

// A list of move-only inputs (an initializer list would copy them).
template <class... Inputs>
std::vector<vault_agent::KeyInput> key_list(Inputs&&... inputs) {
    std::vector<vault_agent::KeyInput> list;
    (list.push_back(std::forward<Inputs>(inputs)), ...);
    return list;
}

}  // namespace agent_test
