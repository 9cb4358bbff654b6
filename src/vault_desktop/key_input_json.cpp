/*
 * Decodes a pushed key from JSON, either as an object with named members or as an array by
 * position. Both forms gather pointers into a FieldValues and share decode_fields, so type checks
 * and errors are the same either way. The key text and the passphrase are copied straight into
 * SecretString values.
 */
#include "vault_desktop/key_input_json.hpp"

namespace framework {

namespace {

using vault_agent::KeyInput;

// Any value that is not a string, null included, is rejected with "a string" named as the expected
// type.
Decoded<support::SecretString> secret_text(const nlohmann::json& value) {
    if (!value.is_string()) return support::unexpected(invalid_type(value, "a string"));
    return support::SecretString(value.get_ref<const std::string&>());
}

Decoded<std::optional<support::SecretString>> optional_secret_text(const nlohmann::json& value) {
    // A JSON null gives an empty optional rather than an error, so a passphrase may be sent as
    // null.
    if (value.is_null()) return std::optional<support::SecretString>{};
    auto text = KV_TRY(secret_text(value));
    return std::optional<support::SecretString>(std::move(text));
}

// The fields in their order, each from an object member or an array element; `nullptr` when absent.
struct FieldValues {
    const nlohmann::json* id = nullptr;
    const nlohmann::json* name = nullptr;
    const nlohmann::json* private_key = nullptr;
    const nlohmann::json* passphrase = nullptr;
    const nlohmann::json* confirm = nullptr;
};

// Presence of all three required fields is checked before any of them is decoded, so a missing
// field is reported ahead of a type error in another. When passphrase and confirm are absent, they
// keep KeyInput's defaults.
Decoded<KeyInput> decode_fields(const FieldValues& f) {
    if (!f.id) return support::unexpected(missing_field("id"));
    if (!f.name) return support::unexpected(missing_field("name"));
    if (!f.private_key) return support::unexpected(missing_field("private_key"));
    KeyInput input;
    auto id = KV_TRY(Decoder<std::string>::decode(*f.id));
    auto name = KV_TRY(Decoder<std::string>::decode(*f.name));
    auto key = KV_TRY(secret_text(*f.private_key));
    input.id = std::move(id);
    input.name = std::move(name);
    input.private_key = std::move(key);
    if (f.passphrase) {
        auto passphrase = KV_TRY(optional_secret_text(*f.passphrase));
        input.passphrase = std::move(passphrase);
    }
    if (f.confirm) {
        auto confirm = KV_TRY(Decoder<bool>::decode(*f.confirm));
        input.confirm = confirm;
    }
    return input;
}

// The pointer aims into the caller's JSON, which must outlive the FieldValues built from it.
const nlohmann::json* member(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

}  // namespace

Decoded<KeyInput> Decoder<KeyInput>::decode(const nlohmann::json& value) {
    if (value.is_object()) {
        return decode_fields({member(value, "id"), member(value, "name"), member(value, "private_key"),
                              member(value, "passphrase"), member(value, "confirm")});
    }
    if (value.is_array()) {
        // Arrays of 3, 4 or 5 elements are accepted. For example, [id, name, key, null] gives an
        // empty passphrase and leaves confirm at its default.
        if (value.size() < 3)
            return support::unexpected(invalid_length(value.size(), "struct KeyInput with 5 elements"));
        if (value.size() > 5) return support::unexpected(invalid_length(value.size(), "fewer elements in array"));
        FieldValues f{&value[0], &value[1], &value[2]};
        if (value.size() > 3) f.passphrase = &value[3];
        if (value.size() > 4) f.confirm = &value[4];
        return decode_fields(f);
    }
    return support::unexpected(invalid_type(value, "struct KeyInput"));
}

}  // namespace framework
