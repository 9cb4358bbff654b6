// Takes OpenSSH containers apart and builds them again, so that tests can make the damaged and
// unusual containers the tools never write.
#pragma once

#include "sshkey/pem.hpp"
#include "sshkey/wire.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace container_parts {

using Bytes = std::vector<std::uint8_t>;

inline Bytes bytes(std::string_view text) { return {text.begin(), text.end()}; }
inline Bytes bytes(std::span<const std::uint8_t> octets) { return {octets.begin(), octets.end()}; }

// Fields in the order the container lists them; parse reads them in this order and body writes
// them back in the same order. The magic's 15 octets include its closing NUL.
struct Container {
    std::string magic{"openssh-key-v1\0", 15};
    std::string cipher = "none";
    std::string kdf = "none";
    Bytes kdf_options;
    std::uint32_t key_count = 1;
    Bytes public_blob;
    Bytes section;
    Bytes tail;  // the tag after the section
};

// A text that does not decode as PEM gives the default container. Otherwise each field is read in
// turn, and whatever follows the section, however long, lands in tail.
inline Container parse(const std::string& pem_text) {
    auto block = sshkey::pem_decode(pem_text);
    Container c;
    if (!block) return c;
    sshkey::WireReader r(block->der);
    c.magic = std::string(reinterpret_cast<const char*>(r.take(15)->data()), 15);
    c.cipher = std::string(*r.text());
    c.kdf = std::string(*r.text());
    c.kdf_options = bytes(*r.string());
    c.key_count = *r.u32();
    c.public_blob = bytes(*r.string());
    c.section = bytes(*r.string());
    c.tail = bytes(r.rest());
    return c;
}

// The magic and the tail go out raw, with no length prefix; every other text or byte field gets a
// length-prefixed string.
inline Bytes body(const Container& c) {
    sshkey::WireWriter w;
    w.raw(bytes(c.magic));
    w.string(c.cipher);
    w.string(c.kdf);
    w.string(c.kdf_options);
    w.u32(c.key_count);
    w.string(c.public_blob);
    w.string(c.section);
    w.raw(c.tail);
    return w.bytes();
}

// The base64 text is wrapped at 70 characters a line, so 100 characters become a line of 70 and a
// line of 30.
inline std::string pem(const Bytes& der, std::string_view label = "OPENSSH PRIVATE KEY") {
    const auto text = sshkey::base64_encode(der);
    std::string out = "-----BEGIN " + std::string(label) + "-----\n";
    for (std::size_t i = 0; i < text.size(); i += 70) out += text.substr(i, 70) + "\n";
    return out + "-----END " + std::string(label) + "-----\n";
}

inline std::string pem(const Container& c) { return pem(body(c)); }

// The container with its bcrypt salt kept and its round count replaced.
inline Container with_bcrypt_rounds(Container c, std::uint32_t rounds) {
    // kdf_options is read as a salt string followed by a u32 round count; only the salt is carried
    // over.
    sshkey::WireReader r(c.kdf_options);
    sshkey::WireWriter w;
    w.string(*r.string());
    w.u32(rounds);
    c.kdf_options = std::move(w).bytes();
    return c;
}

// An unencrypted Ed25519 private section: check integers, key, comment, padding to the block.
struct Ed25519Section {
    std::uint32_t check1 = 0x11223344;
    std::uint32_t check2 = 0x11223344;
    std::string type = "ssh-ed25519";
    Bytes public_key;  // 32
    Bytes secret;      // 64: seed, public key
    std::string comment = "hand made";
    std::size_t block = 8;
    int extra_padding_blocks = 0;
    bool break_padding = false;
};

inline Bytes section(const Ed25519Section& s) {
    sshkey::WireWriter w;
    w.u32(s.check1);
    w.u32(s.check2);
    w.string(s.type);
    w.string(s.public_key);
    w.string(s.secret);
    w.string(s.comment);
    Bytes out = w.bytes();
    // Padding octets count up from 1. With 61 octets and an 8-octet block, 3, 4 and 5 are not
    // appended; 1, 2 and 3 are, giving 64. Extra blocks go on counting from there.
    std::uint8_t pad = 1;
    while (out.size() % s.block != 0) out.push_back(pad++);
    for (int i = 0; i < s.extra_padding_blocks * static_cast<int>(s.block); ++i) out.push_back(pad++);
    // pad > 1 means at least one padding octet was added, so the flip lands on padding and not on
    // the comment.
    if (s.break_padding && !out.empty() && pad > 1) out.back() ^= 0x40;
    return out;
}

// The public key blob: the type name, then the key, each as a length-prefixed string.
inline Bytes ed25519_blob(const Bytes& public_key, std::string_view type = "ssh-ed25519") {
    sshkey::WireWriter w;
    w.string(type);
    w.string(public_key);
    return w.bytes();
}

}  // namespace container_parts
