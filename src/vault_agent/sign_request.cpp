#include "vault_agent/sign_request.hpp"

#include "runtime/runtime.hpp"
#include "sshkey/sign.hpp"

#include <algorithm>

namespace vault_agent {

namespace {

struct FirstMatch {
    std::string id;
    std::string name;
    bool confirm = false;
};

bool same_octets(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

// RFC 8332: the RSA hash comes from the flags; SHA-512 wins, and without either no signature is made.
std::optional<sshkey::RsaHash> rsa_hash_for(std::uint32_t flags) {
    if (flags & sign_flag_rsa_sha2_512) return sshkey::RsaHash::sha512;
    if (flags & sign_flag_rsa_sha2_256) return sshkey::RsaHash::sha256;
    return std::nullopt;
}

sshkey::Result<sshkey::Signature> sign_with(const AgentKey& key, const SignRequest& request) {
    if (key.private_key.type() != sshkey::KeyType::rsa) return sshkey::sign(key.private_key, request.data);
    auto hash = rsa_hash_for(request.flags);
    if (!hash) return sshkey::fail(sshkey::Error::signing_unsupported);
    return sshkey::rsa_sign(key.private_key, *hash, request.data);
}

}  // namespace

bool agent_confirm_task(std::string name, std::string client, std::shared_ptr<AgentUi> ui) {
    return ui->confirm_key_use(name, client);
}

asio::awaitable<std::optional<Bytes>> handle_sign_request(AgentShared& store, std::span<const std::uint8_t> payload,
                                                          std::string_view client) {
    auto request = parse_sign_request(payload);
    if (!request) co_return std::nullopt;

    std::optional<FirstMatch> match;
    {
        auto list = co_await store.keys.read();
        for (const auto& key : *list) {
            if (same_octets(key.public_key_blob, request->key_blob)) {
                match = FirstMatch{key.id, key.name, key.confirm};
                break;
            }
        }
    }
    if (!match) co_return std::nullopt;

    // No lock is held while the user decides: a push or clear must never wait for a dialog.
    if (match->confirm) {
        // Named, not built inside the co_await expression: GCC 12 destroys a closure or aggregate temporary
        // there twice.
        auto confirm = [name = match->name, client = std::string(client), ui = store.ui]() mutable {
            return agent_confirm_task(std::move(name), std::move(client), std::move(ui));
        };
        auto allowed = co_await runtime::spawn_blocking(std::move(confirm));
        if (!allowed.value_or(false)) co_return std::nullopt;
    }

    std::optional<sshkey::Signature> signature;
    {
        // The list may have been replaced meanwhile: only the same key under the same id may sign.
        auto list = co_await store.keys.read();
        auto key = std::find_if(list->begin(), list->end(), [&](const AgentKey& k) {
            return same_octets(k.public_key_blob, request->key_blob) && k.id == match->id;
        });
        if (key == list->end()) co_return std::nullopt;
        auto made = sign_with(*key, *request);
        if (!made) co_return std::nullopt;
        signature = std::move(*made);
    }

    store.ui->notify_key_used(match->id, match->name, client);
    co_return sign_response(*signature);
}

}  // namespace vault_agent
