#include "vault_agent/key_store.hpp"

#include "runtime/runtime.hpp"
#include "vault_agent/private_key_reader.hpp"

namespace vault_agent {

namespace {

// One pushed key as read: its answer, and the key when it loaded.
struct ReadKey {
    KeyLoadResult result;
    std::optional<AgentKey> key;
};

// Reads the input, then releases it: its secrets go as soon as it has been read.
ReadKey read_and_release(KeyInput& input) {
    ReadKey read;
    auto key = parse_private_key(input);
    if (key) {
        std::string line = key->private_key.public_key_line();
        read.result = {input.id, key->fingerprint, line.empty() ? std::nullopt : std::optional(std::move(line)),
                       std::nullopt};
        read.key.emplace(std::move(*key));
    } else {
        read.result = {input.id, std::nullopt, std::nullopt, std::move(key).error()};
    }
    input = KeyInput{};
    return read;
}

}  // namespace

asio::awaitable<std::vector<KeyLoadResult>> set_agent_keys(AgentShared& store, std::vector<KeyInput> keys) {
    // A passphrase's key derivation is slow, so the keys are read side by side on the blocking pool: a push
    // takes about as long as its slowest keys, not as all of them in turn. Each input is touched only by
    // the call given its index.
    auto read_one = [&keys](std::size_t i) { return read_and_release(keys[i]); };
    auto reads = co_await runtime::spawn_blocking_each(keys.size(), read_one);

    std::vector<KeyLoadResult> results;
    std::vector<AgentKey> loaded;
    results.reserve(keys.size());
    for (std::size_t i = 0; i < reads.size(); ++i) {
        if (!reads[i]) reads[i].emplace(read_and_release(keys[i]));  // no pool thread took it: read it here
        results.push_back(std::move(reads[i]->result));
        if (reads[i]->key) loaded.push_back(std::move(*reads[i]->key));
    }
    reads.clear();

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

std::vector<KeyLoadResult> set_agent_keys_blocking(AgentShared& store, std::vector<KeyInput> keys) {
    return runtime::block_on(set_agent_keys(store, std::move(keys)));
}

std::vector<KeySummary> list_agent_keys_blocking(AgentShared& store) {
    return runtime::block_on(list_agent_keys(store));
}

void clear_agent_keys_blocking(AgentShared& store) { runtime::block_on(clear_agent_keys(store)); }

}  // namespace vault_agent
