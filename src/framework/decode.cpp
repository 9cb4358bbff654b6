/*
 * Builds the error texts that the strict JSON decoders return. It makes a short description of the
 * offending value, plus messages for a wrong type, a wrong length or a missing field. Strings
 * taken from the input are written through json_text and cut to shown_text_limit characters, so
 * one long value cannot swell a message.
 */
#include "framework/decode.hpp"

#include "framework/strict_json.hpp"

namespace framework {
namespace {

// Untrusted texts in error messages are cut short.
constexpr std::size_t shown_text_limit = 64;

// A string of 64 characters or fewer is shown whole. A longer one keeps its first 64 characters,
// is written as a JSON string, and gets "..." after the closing quote.
std::string quoted(const std::string& text) {
    if (text.size() <= shown_text_limit) return json_text(nlohmann::json(text));
    std::string cut = text.substr(0, shown_text_limit);
    return json_text(nlohmann::json(cut)) + "...";
}

}  // namespace

std::string describe_json(const nlohmann::json& value) {
    switch (value.type()) {
    case nlohmann::json::value_t::null: return "null";
    case nlohmann::json::value_t::boolean: return value.get<bool>() ? "boolean true" : "boolean false";
    case nlohmann::json::value_t::string: return "string " + quoted(value.get_ref<const std::string&>());
    case nlohmann::json::value_t::number_integer:
    // Signed and unsigned storage read the same here, because the message names the JSON value,
    // not how the library holds it.
    case nlohmann::json::value_t::number_unsigned: return "integer " + value.dump();
    case nlohmann::json::value_t::number_float: return "floating point " + value.dump();
    case nlohmann::json::value_t::array: return "array";
    case nlohmann::json::value_t::object: return "object";
    case nlohmann::json::value_t::binary: return "bytes";
    // discarded values fall out of the switch to the generic word "value".
    case nlohmann::json::value_t::discarded: break;
    }
    return "value";
}

std::string invalid_type(const nlohmann::json& value, std::string_view expected) {
    return "invalid type: " + describe_json(value) + ", expected " + std::string(expected);
}

std::string invalid_length(std::size_t length, std::string_view expected) {
    return "invalid length " + std::to_string(length) + ", expected " + std::string(expected);
}

std::string missing_field(std::string_view name) { return "missing field \"" + std::string(name) + "\""; }

}  // namespace framework
