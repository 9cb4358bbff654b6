/*
 * Keeps a Responder to exactly one answer. answer moves the sink out and calls it once. The
 * destructor and move assignment answer the no-answer error if a sink remains, so a dropped or
 * overwritten responder still settles the page's promise.
 */
#include "framework/command.hpp"

#include "support/check.hpp"

namespace framework {

Responder& Responder::operator=(Responder&& other) noexcept {
    if (this != &other) {
        // This responder's own unanswered call is settled before it takes over the other's sink.
        if (sink_) answer(false, json_text(nlohmann::json(texts::no_answer(command_))));
        command_ = std::move(other.command_);
        sink_ = std::move(other.sink_);
        other.sink_ = nullptr;
    }
    return *this;
}

Responder::~Responder() {
    if (sink_) answer(false, json_text(nlohmann::json(texts::no_answer(command_))));
}

void Responder::resolve_json_text(std::string json_text) { answer(true, std::move(json_text)); }

void Responder::resolve(const nlohmann::json& value) { answer(true, json_text(value)); }

void Responder::reject(const nlohmann::json& error) { answer(false, json_text(error)); }

void Responder::answer(bool ok, std::string json_text) {
    KV_CHECK(sink_ != nullptr, "a command answers exactly once");
    // The sink is cleared before it runs, so answered() is already true and a second answer fails
    // the check.
    Sink sink = std::move(sink_);
    sink_ = nullptr;
    sink(ok, std::move(json_text));
}

}  // namespace framework
