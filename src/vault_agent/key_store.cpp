#include "vault_agent/key_store.hpp"

#include "runtime/runtime.hpp"
#include "vault_agent/private_key_reader.hpp"

namespace vault_agent {

asio::awaitable<std::vector<KeyLoadResult>> set_agent_keys(AgentShared& store, std::vector<KeyInput> keys) {
    std::vector<KeyLoadResult> results;
    std::vector<AgentKey> loaded;
    results.reserve(keys.size());
    for (auto& input : keys) {
        auto key = parse_private_key(input);
        if (key) {
            std::string line = key->private_key.public_key_line();
            results.push_back({input.id, key->fingerprint,
                               line.empty() ? std::nullopt : std::optional(std::move(line)), std::nullopt});
            loaded.push_back(std::move(*key));
        } else {
            results.push_back({input.id, std::nullopt, std::nullopt, std::move(key).error()});
        }
        input = KeyInput{};  // the secrets go before the next key is read
    }

    auto list = co_await store.keys.write();
    list->swap(loaded);
    loaded.clear();  // the old keys are released (and zero-filled) while the lock is held
    co_return results;
}

asio::awaitable<std::vector<KeySummary>> list_agent_keys(AgentShared& store) {
    auto list = co_await store.keys.read();
    std::vector<KeySummary> summaries;
    summaries.reserve(list->size());
    for (const auto& key : *list) summaries.push_back({key.id, key.name, key.fingerprint});
    co_return summaries;
}

asio::awaitable<void> clear_agent_keys(AgentShared& store) {
    auto list = co_await store.keys.write();
    list->clear();
}

void clear_agent_keys_blocking(AgentShared& store) { runtime::block_on(clear_agent_keys(store)); }

}  // namespace vault_agent
