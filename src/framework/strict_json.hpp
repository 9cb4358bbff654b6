// Reading a request body (JSON whose objects may not repeat a member), and writing JSON for the page.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "support/expected.hpp"
#include "support/wipe.hpp"

namespace framework {

// A parsed arguments body. A member of the top-level object that holds a repeated member anywhere inside
// it (or is itself repeated) is kept in `faulty` with the reason, so that decoding that one argument
// fails while the others still decode.
// The texts of a body may be secrets (a pushed private key): they are zero-filled when the body goes.
struct JsonBody {
    JsonBody() = default;
    JsonBody(JsonBody&&) noexcept = default;
    JsonBody& operator=(JsonBody&&) noexcept = default;
    ~JsonBody();

    nlohmann::json value = nlohmann::json::object();
    std::map<std::string, std::string, std::less<>> faulty;
};

// Wipes and empties every string value inside the value (member names are left as they are).
template <class Json>
void wipe_strings(Json& value) {
    if (value.is_string()) {
        support::wipe(value.template get_ref<std::string&>());
    } else if (value.is_structured()) {
        for (auto& element : value) wipe_strings(element);
    }
}

// The one way answers and events are written: compact, and a text that is not valid UTF-8 (a key's own
// comment, a file or folder name) has each invalid sequence replaced by U+FFFD instead of failing.
template <class Json>
std::string json_text(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

inline constexpr std::size_t max_json_depth = 256;

// Whole-input parse: trailing bytes, bad syntax and nesting deeper than max_json_depth are errors.
support::expected<JsonBody, std::string> parse_json_body(std::string_view text);

}  // namespace framework
