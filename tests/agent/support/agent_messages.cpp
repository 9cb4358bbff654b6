// The messages that the tests and the benchmark send and read.
#include "agent_client.hpp"

namespace agent_test {

namespace {

// Reads SSH wire values (a big-endian uint32, or a length-prefixed string) from the front of a
// span and consumes what it returns; a short input yields nothing.
class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> data) : data_(data) {}
    std::optional<std::uint32_t> u32() {
        if (data_.size() < 4) return std::nullopt;
        // Big-endian order: the octets 00 00 01 02 give 258.
        std::uint32_t v = (std::uint32_t{data_[0]} << 24) | (std::uint32_t{data_[1]} << 16) |
                          (std::uint32_t{data_[2]} << 8) | data_[3];
        data_ = data_.subspan(4);
        return v;
    }
    std::optional<Bytes> string() {
        auto n = u32();
        // A length beyond what remains fails rather than reading past the span.
        if (!n || data_.size() < *n) return std::nullopt;
        Bytes out(data_.begin(), data_.begin() + *n);
        data_ = data_.subspan(*n);
        return out;
    }
    bool at_end() const { return data_.empty(); }

private:
    std::span<const std::uint8_t> data_;
};

}  // namespace

bool AgentClient::send_message(std::span<const std::uint8_t> message) { return send_raw(framed(message)); }

std::optional<Bytes> AgentClient::read_message() {
    std::uint8_t length_octets[4];
    if (!read_exact(length_octets, 4)) return std::nullopt;
    // The same big-endian decoding as Reader::u32, taken from the four octets just read.
    std::uint32_t length = (std::uint32_t{length_octets[0]} << 24) | (std::uint32_t{length_octets[1]} << 16) |
                           (std::uint32_t{length_octets[2]} << 8) | length_octets[3];
    // Replies over 16 MiB (16 << 20 = 16777216 octets) are refused before allocating, so a bad
    // length field cannot make this allocate up to 4 GiB.
    if (length > (16u << 20)) return std::nullopt;
    Bytes message(length);
    // A zero length reads nothing and returns an empty message.
    if (!read_exact(message.data(), length)) return std::nullopt;
    return message;
}

// One round trip. A failed send skips the read, so the caller gets nothing rather than a reply to
// some earlier request.
std::optional<Bytes> AgentClient::request(std::span<const std::uint8_t> message) {
    if (!send_message(message)) return std::nullopt;
    return read_message();
}

void append_u32(Bytes& out, std::uint32_t value) {
    // Most significant octet first: 0x0000010A appends 00 00 01 0A.
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

void append_string(Bytes& out, std::span<const std::uint8_t> octets) {
    // The size is cast to 32 bits, the width of the wire format's length field.
    append_u32(out, static_cast<std::uint32_t>(octets.size()));
    out.insert(out.end(), octets.begin(), octets.end());
}

void append_string(Bytes& out, const std::string& text) {
    append_string(out, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// Puts the message's length in front: the one-octet message {11} becomes 00 00 00 01 0B.
Bytes framed(std::span<const std::uint8_t> message) {
    Bytes out;
    append_u32(out, static_cast<std::uint32_t>(message.size()));
    out.insert(out.end(), message.begin(), message.end());
    return out;
}

// Brace initialization gives a one-octet vector holding the type code 11, not eleven zeros.
Bytes identities_request() { return Bytes{11}; }

Bytes sign_request(std::span<const std::uint8_t> key_blob, std::span<const std::uint8_t> data,
                   std::optional<std::uint32_t> flags, std::span<const std::uint8_t> trailing) {
    // One octet, the type code 13, not thirteen zeros; the fields follow it.
    Bytes out{13};
    append_string(out, key_blob);
    append_string(out, data);
    if (flags) append_u32(out, *flags);
    out.insert(out.end(), trailing.begin(), trailing.end());
    return out;
}

std::optional<std::vector<Identity>> parse_identities(std::span<const std::uint8_t> message) {
    // Type 12 is required, followed by a uint32 count and that many blob and comment string pairs.
    if (message.empty() || message[0] != 12) return std::nullopt;
    Reader reader(message.subspan(1));
    auto count = reader.u32();
    if (!count) return std::nullopt;
    std::vector<Identity> identities;
    for (std::uint32_t i = 0; i < *count; ++i) {
        auto blob = reader.string();
        auto comment = reader.string();
        if (!blob || !comment) return std::nullopt;
        identities.push_back({std::move(*blob), std::string(comment->begin(), comment->end())});
    }
    // Any octets left after the last pair reject the whole answer.
    if (!reader.at_end()) return std::nullopt;
    return identities;
}

std::optional<SignatureReply> parse_sign_response(std::span<const std::uint8_t> message) {
    // Type 14 wraps a single string, the signature blob, which in turn must hold exactly two
    // strings.
    if (message.empty() || message[0] != 14) return std::nullopt;
    Reader outer(message.subspan(1));
    auto blob = outer.string();
    if (!blob || !outer.at_end()) return std::nullopt;
    Reader inner(*blob);
    auto algorithm = inner.string();
    auto signature = inner.string();
    if (!algorithm || !signature || !inner.at_end()) return std::nullopt;
    return SignatureReply{std::string(algorithm->begin(), algorithm->end()), std::move(*signature)};
}

}  // namespace agent_test
