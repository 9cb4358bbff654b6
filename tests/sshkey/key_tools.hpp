// Fixtures made at test time by the real tools (ssh-keygen, openssl) in a private temporary folder.
#pragma once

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

#include <sys/wait.h>

namespace key_tools {

using TempDir = test_support::TempDir;

struct RunResult {
    int status = -1;
    std::string out;
};

// Runs a shell command line; standard error is left on the test's own.
inline RunResult run(const std::string& command) {
    RunResult result;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return result;
    char buffer[4096];
    std::size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) result.out.append(buffer, n);
    const int status = pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// Runs a command that must succeed; its output, trimmed of the final line end.
inline std::string must_run(const std::string& command) {
    auto result = run(command);
    EXPECT_EQ(result.status, 0) << command;
    while (!result.out.empty() && (result.out.back() == '\n' || result.out.back() == '\r')) result.out.pop_back();
    return result.out;
}

inline std::string quote(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    return out + "'";
}

inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

inline void write_file(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

inline std::vector<std::uint8_t> read_bytes(const std::string& path) {
    const auto text = read_file(path);
    return {text.begin(), text.end()};
}

// ssh-keygen -t TYPE [-b BITS] with the passphrase (empty: none), cipher and rounds given.
inline std::string keygen(const TempDir& dir, const std::string& name, const std::string& type_args,
                          const std::string& comment, const std::string& passphrase = "",
                          const std::string& cipher = "", int rounds = 4) {
    const auto path = dir.file(name);
    std::string command = "ssh-keygen -q " + type_args + " -C " + quote(comment) + " -N " + quote(passphrase) +
                          " -f " + quote(path);
    if (!passphrase.empty()) command += " -a " + std::to_string(rounds);
    if (!cipher.empty()) command += " -Z " + cipher;
    must_run(command + " </dev/null");
    return path;
}

inline std::vector<std::string> split_words(const std::string& text) {
    std::vector<std::string> words;
    std::istringstream in(text);
    for (std::string word; in >> word;) words.push_back(word);
    return words;
}

}  // namespace key_tools
