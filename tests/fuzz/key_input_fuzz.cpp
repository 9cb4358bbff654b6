// libFuzzer target for a pushed key list as vault_agent_set reads it: the bridge's JSON reader, then the
// `keys` argument decoded as a list of KeyInput. Whatever decodes must hold exactly the texts it came from.
#include "framework/strict_json.hpp"
#include "vault_desktop/key_input_json.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

using vault_agent::KeyInput;

// The element's field `name` (object form) or element `index` (array form), if present.
const nlohmann::json* field(const nlohmann::json& element, const char* name, std::size_t index) {
    if (element.is_object()) {
        auto it = element.find(name);
        return it == element.end() ? nullptr : &*it;
    }
    return index < element.size() ? &element[index] : nullptr;
}

void check(const KeyInput& input, const nlohmann::json& element) {
    if (input.id != field(element, "id", 0)->get_ref<const std::string&>()) std::abort();
    if (input.name != field(element, "name", 1)->get_ref<const std::string&>()) std::abort();
    if (input.private_key.view() != field(element, "private_key", 2)->get_ref<const std::string&>()) std::abort();
    const auto* passphrase = field(element, "passphrase", 3);
    if (input.passphrase.has_value() != (passphrase != nullptr && !passphrase->is_null())) std::abort();
    if (input.passphrase && input.passphrase->view() != passphrase->get_ref<const std::string&>()) std::abort();
    const auto* confirm = field(element, "confirm", 4);
    if (input.confirm != (confirm != nullptr && confirm->get<bool>())) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto body = framework::parse_json_body(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!body || !body->value.is_object()) return 0;
    auto keys = body->value.find("keys");
    if (keys == body->value.end()) return 0;
    auto decoded = framework::Decoder<std::vector<KeyInput>>::decode(*keys);
    if (!decoded) {
        if (decoded.error().empty()) std::abort();
        return 0;
    }
    if (!keys->is_array() || decoded->size() != keys->size()) std::abort();
    for (std::size_t i = 0; i < decoded->size(); ++i) check((*decoded)[i], (*keys)[i]);
    return 0;
}
