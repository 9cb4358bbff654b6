// The reader's own way through a PKCS#8 Ed25519 block, without the key facility's PEM decoder.
#include "vault_agent/private_key_reader.hpp"

namespace vault_agent {

support::SecretString pem_body_text(std::string_view text) {
    support::SecretString body;
    body.reserve(text.size());
    while (!text.empty()) {
        const auto end = text.find('\n');
        auto line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        if (!line.starts_with("-----")) body.append(line);
    }
    return body;
}

}  // namespace vault_agent
