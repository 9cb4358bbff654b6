// Fixtures made at test time by the real tools (ssh-keygen, openssl) in a private temporary folder.
#pragma once

#include "sshkey/pem.hpp"
#include "support/child_process.hpp"
#include "support/temp_folder.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace key_tools {

using TempDir = test_support::TempDir;

using Command = std::vector<std::string>;

inline std::string joined(const Command& argv) {
    std::string out;
    for (const auto& word : argv) out += (out.empty() ? "" : " ") + word;
    return out;
}

// Runs a program that must succeed, with no shell in between; `input` on its standard input. Its output,
// trimmed of the final line end.
inline std::string must_run(const Command& argv, const std::string& input = {}) {
    test_support::ProcessOptions options;
    options.input = input;
    auto result = test_support::run_process(argv, options);
    EXPECT_EQ(result.exit_code, 0) << joined(argv) << "\n" << result.err;
    while (!result.out.empty() && (result.out.back() == '\n' || result.out.back() == '\r')) result.out.pop_back();
    return result.out;
}

inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

// The DER of the one PEM block in the file.
inline support::SecretBytes der_of(const std::string& path) {
    auto block = sshkey::pem_decode(read_file(path));
    EXPECT_TRUE(block) << path;
    return block ? std::move(block->der) : support::SecretBytes{};
}

inline void write_file(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

inline std::vector<std::uint8_t> read_bytes(const std::string& path) {
    const auto text = read_file(path);
    return {text.begin(), text.end()};
}

inline std::vector<std::string> split_words(const std::string& text) {
    std::vector<std::string> words;
    std::istringstream in(text);
    for (std::string word; in >> word;) words.push_back(word);
    return words;
}

// ssh-keygen -t TYPE [-b BITS] with the passphrase (empty: none), cipher and rounds given.
inline std::string keygen(const TempDir& dir, const std::string& name, const std::string& type_args,
                          const std::string& comment, const std::string& passphrase = "",
                          const std::string& cipher = "", int rounds = 4) {
    const auto path = dir.file(name);
    Command command{"ssh-keygen", "-q"};
    for (const auto& word : split_words(type_args)) command.push_back(word);
    command.insert(command.end(), {"-C", comment, "-N", passphrase, "-f", path});
    if (!passphrase.empty()) command.insert(command.end(), {"-a", std::to_string(rounds)});
    if (!cipher.empty()) command.insert(command.end(), {"-Z", cipher});
    must_run(command);
    return path;
}

}  // namespace key_tools
