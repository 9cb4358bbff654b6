// libFuzzer target for the bridge's JSON reader. nlohmann's own reader is the reference: both accept the
// same texts and read the same values, except where ours differs on purpose (a repeated member keeps its
// first value and is noted; nesting is bounded; no byte-order mark; a zero byte is not the end).
#include "framework/strict_json.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

bool starts_with_bom(std::string_view text) { return text.starts_with("\xEF\xBB\xBF"); }

bool all_texts_empty(const nlohmann::json& value) {
    if (value.is_string()) return value.get_ref<const std::string&>().empty();
    if (value.is_structured())
        for (const auto& element : value)
            if (!all_texts_empty(element)) return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto body = framework::parse_json_body(text);
    // nlohmann's reader takes a zero byte for the end of its input; no JSON text holds one.
    if (text.find('\0') != std::string_view::npos) {
        if (body) std::abort();
        return 0;
    }

    nlohmann::json reference;
    bool reference_ok = true;
    try {
        reference = nlohmann::json::parse(text);
    } catch (const nlohmann::json::exception&) {
        reference_ok = false;
    }
    if (!body) {
        if (reference_ok && !starts_with_bom(text) && !body.error().starts_with("nesting deeper")) std::abort();
        return 0;
    }
    if (!reference_ok) std::abort();
    if (body->faulty.empty() && body->value != reference) std::abort();

    // What the reader reads, the writer writes back the same.
    auto again = framework::parse_json_body(framework::json_text(body->value));
    if (!again || again->value != body->value) std::abort();

    framework::wipe_strings(body->value);
    if (!all_texts_empty(body->value)) std::abort();
    return 0;
}
