// A client of any SSH agent socket (a named pipe on Windows) that speaks raw frames, and the few messages the tests and
// the benchmark send and read.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace agent_test {

using Bytes = std::vector<std::uint8_t>;

class AgentClient {
public:
    // Connects at once; connected() tells whether it worked. Reads give up after `read_timeout`.
    explicit AgentClient(const std::string& socket_path, std::chrono::seconds read_timeout = std::chrono::seconds(20));
    ~AgentClient();
    AgentClient(AgentClient&& other) noexcept;
    AgentClient& operator=(AgentClient&&) = delete;
    AgentClient(const AgentClient&) = delete;

    bool connected() const;
    bool send_raw(std::span<const std::uint8_t> octets);
    bool send_message(std::span<const std::uint8_t> message);  // with its length in front
    // The next reply's message, or nothing at end of stream, on an error or a time-out.
    std::optional<Bytes> read_message();
    std::optional<Bytes> request(std::span<const std::uint8_t> message);
    // True when the agent has closed the connection: a read sees end of stream (or a reset) before any octet.
    bool closed_by_agent();
    void close();

private:
    bool read_exact(std::uint8_t* out, std::size_t count);
#ifdef _WIN32
    void* pipe_ = nullptr;  // the pipe's HANDLE, opened for overlapped reads
    std::chrono::seconds read_timeout_;
#else
    int fd_ = -1;
#endif
};

// RFC 4251 section 5.
void append_u32(Bytes& out, std::uint32_t value);
void append_string(Bytes& out, std::span<const std::uint8_t> octets);
void append_string(Bytes& out, const std::string& text);
Bytes framed(std::span<const std::uint8_t> message);

Bytes identities_request();
// Message 13: string key blob, string data, then `flags` as a uint32 when given, then `trailing` octets.
Bytes sign_request(std::span<const std::uint8_t> key_blob, std::span<const std::uint8_t> data,
                   std::optional<std::uint32_t> flags, std::span<const std::uint8_t> trailing = {});

struct Identity {
    Bytes blob;
    std::string comment;
};
// An identities answer read whole (trailing octets refused), or nothing.
std::optional<std::vector<Identity>> parse_identities(std::span<const std::uint8_t> message);

struct SignatureReply {
    std::string algorithm;
    Bytes signature;
};
// A sign response whose blob is exactly string algorithm, string signature, or nothing.
std::optional<SignatureReply> parse_sign_response(std::span<const std::uint8_t> message);

inline const Bytes failure_message{5};

}  // namespace agent_test
