// The SSH agent protocol as OpenSSH documents it (draft-miller-ssh-agent), limited to the messages this
// agent serves: identities, sign requests and the failure reply.
#pragma once

#include "sshkey/sign.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace vault_agent {

inline constexpr std::uint8_t agent_failure = 5;
inline constexpr std::uint8_t agentc_request_identities = 11;
inline constexpr std::uint8_t agent_identities_answer = 12;
inline constexpr std::uint8_t agentc_sign_request = 13;
inline constexpr std::uint8_t agent_sign_response = 14;

inline constexpr std::uint32_t sign_flag_rsa_sha2_256 = 0x02;
inline constexpr std::uint32_t sign_flag_rsa_sha2_512 = 0x04;

// A request frame's message holds 1 to 262,144 octets.
inline constexpr std::uint32_t max_request_length = 256 * 1024;

using Bytes = std::vector<std::uint8_t>;

// The parsed payload of a sign request (the octets after the number 13).
struct SignRequest {
    Bytes key_blob;
    Bytes data;
    std::uint32_t flags = 0;
};

// Fails when the payload ends inside key_blob or data; flags are 0 when fewer than 4 octets follow data,
// and octets after flags are ignored.
std::optional<SignRequest> parse_sign_request(std::span<const std::uint8_t> payload);

struct Identity {
    std::span<const std::uint8_t> public_key_blob;
    std::string_view comment;
};
// The message (number and payload), without the frame length.
Bytes identities_answer(std::span<const Identity> identities);
Bytes failure_reply();
// Sign response: number 14, then the signature blob as a string.
Bytes sign_response(const sshkey::Signature& signature);

// The frame for a reply: uint32 length, then the message, as one buffer.
Bytes frame(std::span<const std::uint8_t> message);

}  // namespace vault_agent
