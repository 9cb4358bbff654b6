// libFuzzer target for the private-key reader. The input is the key text, optionally followed by
// a zero octet and a passphrase.
#include "sshkey/openssh_container.hpp"
#include "sshkey/wire.hpp"
#include "vault_agent/private_key_reader.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace {

// bcrypt rounds cost time without finding anything new; keep the fuzzer fast.
constexpr std::uint32_t max_rounds = 8;

bool rounds_too_many(std::string_view text) {
    // The reader trims Unicode white space first; the PEM block between the first and last
    // hyphens is what it reads.
    const auto first = text.find("-----BEGIN"), last = text.rfind("-----");
    if (first == std::string_view::npos || last < first) return false;
    auto container = sshkey::read_openssh_container(text.substr(first, last + 5 - first));
    if (!container || !container->encrypted()) return false;
    sshkey::WireReader options(container->kdf_options());
    if (!options.string()) return false;
    auto rounds = options.u32();
    return rounds && *rounds > max_rounds;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view all(reinterpret_cast<const char*>(data), size);
    const auto split = all.find('\0');
    vault_agent::KeyInput input;
    input.id = "fuzz";
    input.private_key = support::SecretString(all.substr(0, split));
    if (split != std::string_view::npos) {
        input.passphrase.emplace(all.substr(split + 1));
        if (rounds_too_many(input.private_key.view())) return -1;
    }
    auto key = vault_agent::parse_private_key(input);
    if (key) {
        // Whatever loads must be usable as the agent uses it.
        (void)key->private_key.public_key_line();
        (void)vault_agent::decode_base64_lenient(key->fingerprint);
    }
    (void)vault_agent::decode_base64_lenient(vault_agent::pem_body_text(input.private_key.view()).view());
    return 0;
}
