/*
 * Builds and parses the agent protocol's messages with the sshkey wire reader and writer. Each
 * builder writes the message number and then its fields, and frame puts the length in front so
 * that a reply goes out as one buffer.
 */
#include "vault_agent/agent_protocol.hpp"

#include "sshkey/wire.hpp"

namespace vault_agent {

std::optional<SignRequest> parse_sign_request(std::span<const std::uint8_t> payload) {
    sshkey::WireReader reader(payload);
    auto key_blob = reader.string();
    if (!key_blob) return std::nullopt;
    auto data = reader.string();
    if (!data) return std::nullopt;
    SignRequest request{Bytes(key_blob->begin(), key_blob->end()), Bytes(data->begin(), data->end())};
    // Flags are read only when at least four octets remain, so one to three stray octets after
    // data leave them 0.
    if (reader.remaining() >= 4) request.flags = *reader.u32();
    return request;
}

Bytes identities_answer(std::span<const Identity> identities) {
    sshkey::WireWriter out;
    out.u8(agent_identities_answer);
    // The count goes out as a uint32, then each identity as two strings: its blob, then its
    // comment.
    out.u32(static_cast<std::uint32_t>(identities.size()));
    for (const auto& id : identities) {
        out.string(id.public_key_blob);
        out.string(id.comment);
    }
    return std::move(out).bytes();
}

// The failure reply is the single octet 5, with no payload.
Bytes failure_reply() { return Bytes{agent_failure}; }

Bytes sign_response(const sshkey::Signature& signature) {
    sshkey::WireWriter out;
    out.u8(agent_sign_response);
    out.string(sshkey::signature_blob(signature));
    return std::move(out).bytes();
}

Bytes frame(std::span<const std::uint8_t> message) {
    sshkey::WireWriter out;
    out.u32(static_cast<std::uint32_t>(message.size()));
    out.raw(message);
    return std::move(out).bytes();
}

}  // namespace vault_agent
