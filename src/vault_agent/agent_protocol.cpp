#include "vault_agent/agent_protocol.hpp"

namespace vault_agent {

std::uint32_t read_uint32(std::span<const std::uint8_t, 4> o) {
    return (std::uint32_t{o[0]} << 24) | (std::uint32_t{o[1]} << 16) | (std::uint32_t{o[2]} << 8) | o[3];
}

void append_uint32(Bytes& out, std::uint32_t value) {
    out.push_back(static_cast<std::uint8_t>(value >> 24));
    out.push_back(static_cast<std::uint8_t>(value >> 16));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value));
}

void append_string(Bytes& out, std::span<const std::uint8_t> octets) {
    append_uint32(out, static_cast<std::uint32_t>(octets.size()));
    out.insert(out.end(), octets.begin(), octets.end());
}

void append_string(Bytes& out, std::string_view text) {
    append_string(out, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

namespace {

// Reads one string strictly forward; the length is checked against what is left before anything is taken.
std::optional<Bytes> take_string(std::span<const std::uint8_t>& rest) {
    if (rest.size() < 4) return std::nullopt;
    std::uint32_t length = read_uint32(rest.first<4>());
    rest = rest.subspan(4);
    if (rest.size() < length) return std::nullopt;
    Bytes value(rest.begin(), rest.begin() + length);
    rest = rest.subspan(length);
    return value;
}

}  // namespace

std::optional<SignRequest> parse_sign_request(std::span<const std::uint8_t> payload) {
    SignRequest request;
    auto key_blob = take_string(payload);
    if (!key_blob) return std::nullopt;
    auto data = take_string(payload);
    if (!data) return std::nullopt;
    request.key_blob = std::move(*key_blob);
    request.data = std::move(*data);
    if (payload.size() >= 4) request.flags = read_uint32(payload.first<4>());
    return request;
}

Bytes identities_answer(std::span<const Identity> identities) {
    std::size_t size = 5;
    for (const auto& id : identities) size += 8 + id.public_key_blob.size() + id.comment.size();
    Bytes out;
    out.reserve(size);
    out.push_back(agent_identities_answer);
    append_uint32(out, static_cast<std::uint32_t>(identities.size()));
    for (const auto& id : identities) {
        append_string(out, id.public_key_blob);
        append_string(out, id.comment);
    }
    return out;
}

Bytes failure_reply() { return Bytes{agent_failure}; }

Bytes sign_response(std::string_view algorithm, std::span<const std::uint8_t> signature) {
    Bytes blob;
    blob.reserve(8 + algorithm.size() + signature.size());
    append_string(blob, algorithm);
    append_string(blob, signature);
    Bytes out;
    out.reserve(5 + blob.size());
    out.push_back(agent_sign_response);
    append_string(out, blob);
    return out;
}

Bytes frame(std::span<const std::uint8_t> message) {
    Bytes out;
    out.reserve(4 + message.size());
    append_uint32(out, static_cast<std::uint32_t>(message.size()));
    out.insert(out.end(), message.begin(), message.end());
    return out;
}

}  // namespace vault_agent
