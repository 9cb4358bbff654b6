// A command call from the page as the command handler receives it, and the one answer it gets.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "framework/app.hpp"
#include "framework/decode.hpp"
#include "framework/strict_json.hpp"
#include "framework/texts.hpp"
#include "framework/window.hpp"
#include "support/expected.hpp"

namespace framework {

// The request body: a JSON object of arguments, or raw bytes.
using InvokeBody = std::variant<JsonBody, std::vector<std::uint8_t>>;

// Takes exactly one answer: a result (the JSON text of the value) or an error (a JSON value). May be
// moved to another thread and answered there; the answer is carried to the page on the UI thread. A
// responder dropped unanswered answers the framework's "ended without an answer" error.
class Responder {
public:
    // ok: `json_text` is the result; else it is the error value's JSON text.
    using Sink = std::function<void(bool ok, std::string json_text)>;

    Responder(std::string command, Sink sink) : command_(std::move(command)), sink_(std::move(sink)) {}
    Responder(Responder&& other) noexcept : command_(std::move(other.command_)), sink_(std::move(other.sink_)) {
        other.sink_ = nullptr;
    }
    Responder& operator=(Responder&& other) noexcept;
    Responder(const Responder&) = delete;
    Responder& operator=(const Responder&) = delete;
    ~Responder();

    void resolve_json_text(std::string json_text);
    void resolve(const nlohmann::json& value);
    void reject(const nlohmann::json& error);
    void reject_text(std::string_view text) { reject(nlohmann::json(std::string(text))); }
    bool answered() const { return !sink_; }

private:
    void answer(bool ok, std::string json_text);

    std::string command_;
    Sink sink_;
};

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

class CommandRequest {
public:
    CommandRequest(std::string name, InvokeBody body, Window window, App app, Responder responder)
        : name_(std::move(name)), body_(std::move(body)), window_(std::move(window)), app_(std::move(app)),
          responder_(std::move(responder)) {}

    const std::string& name() const { return name_; }
    const InvokeBody& body() const { return body_; }
    const Window& window() const { return window_; }
    const App& app() const { return app_; }
    Responder& responder() { return responder_; }

    // One argument the page sends, by its exact key. The error is the complete invalid-argument text.
    // A std::optional argument that is absent or null is none.
    template <class T>
    support::expected<T, std::string> arg(std::string_view key) const {
        const auto* json = std::get_if<JsonBody>(&body_);
        if (json == nullptr) return support::unexpected(texts::bytes_payload(name_, key));
        if (auto bad = json->faulty.find(key); bad != json->faulty.end())
            return support::unexpected(texts::invalid_argument(name_, key, bad->second));
        if (!json->value.is_object())
            return support::unexpected(
                texts::invalid_argument(name_, key, invalid_type(json->value, "a map of arguments")));
        auto it = json->value.find(key);
        if (it == json->value.end()) {
            if constexpr (is_optional<T>::value) return T{};
            else return support::unexpected(texts::missing_key(name_, key));
        }
        auto value = Decoder<T>::decode(*it);
        if (!value) return support::unexpected(texts::invalid_argument(name_, key, value.error()));
        return std::move(*value);
    }

    // Registered state, by type; the error names the argument and the command.
    template <class T>
    support::expected<T*, std::string> state(std::string_view key) const {
        T* value = app_ ? app_.state().template try_get<T>() : nullptr;
        if (value == nullptr) return support::unexpected(texts::state_not_registered(name_, key));
        return value;
    }

private:
    std::string name_;
    InvokeBody body_;
    Window window_;
    App app_;
    Responder responder_;
};

// Returns true when it handled the command (and answered or will answer the responder); false declines
// without touching the request, and the framework answers its not-found error.
using CommandHandler = std::function<bool(CommandRequest&)>;

}  // namespace framework
