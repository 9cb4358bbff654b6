/*
 * Handles the page's four agent commands. Each one takes the registered AgentState first and stops
 * as soon as that state or an argument fails to decode, because take_state and take_arg have
 * already answered the rejection. Set, clear and list go to the key store's blocking calls, and
 * set also rebuilds the tray. Answers are ordered JSON, so members appear in the order they are
 * inserted.
 */
#include "vault_desktop/agent_commands.hpp"

#include <nlohmann/json.hpp>

#include "vault_desktop/agent_state.hpp"
#include "vault_desktop/command_args.hpp"
#include "vault_desktop/key_input_json.hpp"
#include "vault_desktop/tray.hpp"

namespace vault_desktop {
namespace {

// Answers keep their fields in record order, so they are built as ordered objects.
using OrderedJson = nlohmann::ordered_json;

// Only id is always present. Each optional member is written only when the result holds it, in the
// order id, fingerprint, public_key, error.
OrderedJson load_result_json(const vault_agent::KeyLoadResult& result) {
    OrderedJson out = OrderedJson::object();
    out["id"] = result.id;
    if (result.fingerprint) out["fingerprint"] = *result.fingerprint;
    if (result.public_key) out["public_key"] = *result.public_key;
    if (result.error) out["error"] = *result.error;
    return out;
}

OrderedJson status_json(const AgentState& state, const std::vector<vault_agent::KeySummary>& summaries) {
    OrderedJson keys = OrderedJson::array();
    for (const auto& key : summaries)
        keys.push_back(OrderedJson{{"id", key.id}, {"name", key.name}, {"fingerprint", key.fingerprint}});
    OrderedJson status = OrderedJson::object();
    status["running"] = state.running->load();
    status["socket_path"] = state.socket_path;
    // This is the size of the same summaries that fill keys, so the count always equals the length
    // of that array.
    status["key_count"] = summaries.size();
    status["keys"] = std::move(keys);
    return status;
}

}  // namespace

void vault_agent_set(framework::CommandRequest& request) {
    const framework::App& app = request.app();
    auto* state = take_state<AgentState>(request);
    if (!state) return;
    auto keys = take_arg<std::vector<vault_agent::KeyInput>>(request, "keys");
    if (!keys) return;

    // The count is taken before the vector is moved into the store call. When the push is empty
    // (zero keys), the tray is left as it was.
    const std::size_t pushed = keys->size();
    auto results = vault_agent::set_agent_keys_blocking(*state->key_store, std::move(*keys));
    if (pushed != 0) build_vault_tray(app, *state);

    OrderedJson answer = OrderedJson::array();
    for (const auto& result : results) answer.push_back(load_result_json(result));
    request.responder().resolve_json_text(framework::json_text(answer));
}

void vault_agent_clear(framework::CommandRequest& request) {
    auto* state = take_state<AgentState>(request);
    if (!state) return;
    vault_agent::clear_agent_keys_blocking(*state->key_store);
    answer_null(request);
}

void vault_agent_status(framework::CommandRequest& request) {
    auto* state = take_state<AgentState>(request);
    if (!state) return;
    auto summaries = vault_agent::list_agent_keys_blocking(*state->key_store);
    // `running` is read after the view of the list was taken.
    request.responder().resolve_json_text(framework::json_text(status_json(*state, summaries)));
}

void vault_lock_on_sleep(framework::CommandRequest& request) {
    auto* state = take_state<AgentState>(request);
    if (!state) return;
    auto enabled = take_arg<bool>(request, "enabled");
    if (!enabled) return;
    // The flag is an atomic behind a shared pointer, so storing it needs no lock.
    state->lock_on_sleep->store(*enabled);
    answer_null(request);
}

}  // namespace vault_desktop
