#include "framework/strict_json.hpp"

#include <botan/mem_ops.h>

#include <deque>
#include <set>
#include <vector>

namespace framework {
namespace {

using json = nlohmann::json;

// Builds the value like nlohmann's own DOM reader, and notes repeated members.
class StrictReader final : public nlohmann::json_sax<json> {
public:
    explicit StrictReader(JsonBody& out) : out_(out) {}

    bool null() override { return put(json(nullptr)); }
    bool boolean(bool v) override { return put(json(v)); }
    bool number_integer(number_integer_t v) override { return put(json(v)); }
    bool number_unsigned(number_unsigned_t v) override { return put(json(v)); }
    bool number_float(number_float_t v, const string_t&) override { return put(json(v)); }
    bool string(string_t& v) override { return put(json(std::move(v))); }
    bool binary(binary_t& v) override { return put(json::binary(std::move(v))); }

    bool start_object(std::size_t) override {
        if (!open(json::object())) return false;
        keys_.emplace_back();
        return true;
    }
    bool key(string_t& k) override {
        if (stack_.size() == 1) top_member_ = k;
        if (!keys_.back().insert(k).second) {
            const std::string& poisoned = stack_.size() == 1 ? k : top_member_;
            out_.faulty.try_emplace(poisoned, "duplicate field \"" + k + "\"");
        }
        pending_key_ = std::move(k);
        return true;
    }
    bool end_object() override {
        keys_.pop_back();
        stack_.pop_back();
        return true;
    }
    bool start_array(std::size_t) override { return open(json::array()); }
    bool end_array() override {
        stack_.pop_back();
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
        error_ = e.what();
        return false;
    }

    const std::string& error() const { return error_; }

private:
    // Places a value in the container being read (or as the root) and returns where it now lives.
    json* place(json value) {
        if (stack_.empty()) {
            out_.value = std::move(value);
            return &out_.value;
        }
        json& parent = *stack_.back();
        if (parent.is_array()) {
            parent.push_back(std::move(value));
            return &parent.back();
        }
        // A repeated member keeps the first value; the body already records the fault.
        if (!parent.contains(pending_key_)) return &(parent[pending_key_] = std::move(value));
        discarded_.push_back(std::move(value));
        return &discarded_.back();
    }
    bool put(json value) {
        place(std::move(value));
        return true;
    }
    bool open(json container) {
        if (stack_.size() >= max_json_depth) {
            error_ = "nesting deeper than " + std::to_string(max_json_depth) + " levels";
            return false;
        }
        stack_.push_back(place(std::move(container)));
        return true;
    }

    JsonBody& out_;
    std::vector<json*> stack_;
    std::vector<std::set<std::string>> keys_;
    std::string pending_key_;
    std::string top_member_;
    std::string error_;
    std::deque<json> discarded_;  // values of repeated members; a deque keeps their addresses

public:
    ~StrictReader() override {
        for (auto& value : discarded_) wipe_strings(value);
    }
};

}  // namespace

void wipe_text(std::string& text) {
    Botan::secure_scrub_memory(text.data(), text.size());
    text.clear();
}

void wipe_strings(json& value) {
    if (value.is_string()) {
        wipe_text(value.get_ref<std::string&>());
    } else if (value.is_array()) {
        for (auto& element : value) wipe_strings(element);
    } else if (value.is_object()) {
        for (auto& [key, member] : value.items()) wipe_strings(member);
    }
}

JsonBody::~JsonBody() { wipe_strings(value); }

support::expected<JsonBody, std::string> parse_json_body(std::string_view text) {
    JsonBody body;
    StrictReader reader(body);
    const bool ok = json::sax_parse(text.begin(), text.end(), &reader, nlohmann::detail::input_format_t::json, true);
    if (!ok) return support::unexpected(reader.error().empty() ? std::string("invalid JSON") : reader.error());
    return body;
}

}  // namespace framework
