/*
 * Decodes one PEM block. It checks the begin boundary, its label and the line break after it,
 * finds the last end boundary, requires that boundary's label to match, and Base64-decodes the
 * text between the two boundaries.
 */
#include "sshkey/pem.hpp"

namespace sshkey {

namespace {

constexpr std::string_view begin_marker = "-----BEGIN ";
constexpr std::string_view end_marker = "-----END ";
constexpr std::string_view dashes = "-----";

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view trim(std::string_view text) {
    while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
    return text;
}

}  // namespace

// RFC 7468 section 2: pre-encapsulation boundary, the Base64 text, post-encapsulation boundary
// with the same label. Headers (RFC 1421) are not part of the format and are refused.
Result<PemBlock> pem_decode(std::string_view text) {
    text = trim(text);
    if (!text.starts_with(begin_marker)) return fail(Error::pem);
    text.remove_prefix(begin_marker.size());
    const auto label_end = text.find(dashes);
    if (label_end == std::string_view::npos) return fail(Error::pem);
    const auto label = text.substr(0, label_end);
    if (label.find_first_of("\r\n") != std::string_view::npos) return fail(Error::pem);
    text.remove_prefix(label_end + dashes.size());
    // The begin boundary must end its line. For example, -----BEGIN X-----\nQUJD\n-----END X-----
    // gives label X and body \nQUJD\n.
    if (text.empty() || (text.front() != '\n' && text.front() != '\r')) return fail(Error::pem);

    // rfind takes the last end boundary. Because the text was trimmed, the trailer runs to the
    // very end, so nothing may follow the closing dashes.
    const auto end_at = text.rfind(end_marker);
    if (end_at == std::string_view::npos) return fail(Error::pem);
    auto trailer = text.substr(end_at + end_marker.size());
    if (!trailer.ends_with(dashes)) return fail(Error::pem);
    trailer.remove_suffix(dashes.size());
    if (trailer != label) return fail(Error::pem_label);
    const auto body = text.substr(0, end_at);
    // The end boundary must begin a line of its own.
    if (!body.empty() && body.back() != '\n' && body.back() != '\r') return fail(Error::pem);

    auto der = KV_TRY(decode_base64(body));
    return PemBlock{std::string(label), std::move(der)};
}

}  // namespace sshkey
