// A private home folder for one test ($HOME points at it meanwhile), and calls through the command handler.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include <sys/stat.h>

#include "framework/strict_json.hpp"
#include "framework/ui_thread.hpp"
#include "sshkey/key_tools.hpp"
#include "support/temp_folder.hpp"
#include "vault_desktop/invoke_handler.hpp"

namespace home_fixture {

namespace fs = std::filesystem;

struct Answer {
    bool ok = false;
    std::string text;  // the JSON text of the result or of the error
};

inline Answer invoke(std::string_view command, std::string_view body) {
    framework::mark_ui_thread();
    auto parsed = framework::parse_json_body(body);
    EXPECT_TRUE(parsed.has_value()) << body;
    Answer answer;
    int answers = 0;
    framework::CommandRequest request(std::string(command), std::move(*parsed), {}, {},
                                      framework::Responder(std::string(command), [&](bool ok, std::string text) {
                                          ++answers;
                                          answer = {ok, std::move(text)};
                                      }));
    EXPECT_TRUE(vault_desktop::desktop_invoke_handler(request));
    EXPECT_EQ(answers, 1) << command;
    return answer;
}

inline std::string error_json(std::string_view text) { return nlohmann::json(std::string(text)).dump(); }

class TempHome : public ::testing::Test {
protected:
    void SetUp() override {
        folder_.emplace("kv-home");
        home_ = folder_->path();
        if (const char* old = std::getenv("HOME")) saved_home_ = old;
        setenv("HOME", home_.c_str(), 1);
    }
    void TearDown() override {
        if (saved_home_) setenv("HOME", saved_home_->c_str(), 1);
        else unsetenv("HOME");
        std::error_code ignored;
        fs::permissions(home_, fs::perms::owner_all, fs::perm_options::add, ignored);
        folder_.reset();
    }

    const std::string& home() const { return home_; }
    std::string at(const std::string& relative) const { return home_ + "/" + relative; }
    std::string read(const std::string& relative) const { return key_tools::read_file(at(relative)); }
    void write(const std::string& relative, const std::string& content) const {
        fs::create_directories(fs::path(at(relative)).parent_path());
        key_tools::write_file(at(relative), content);
    }
    unsigned mode(const std::string& relative) const {
        struct stat info {};
        EXPECT_EQ(::lstat(at(relative).c_str(), &info), 0) << relative;
        return info.st_mode & 07777;
    }

    // Every entry under the home with its content ("<folder>", "-> target" for a link).
    std::map<std::string, std::string> snapshot() const {
        std::map<std::string, std::string> out;
        for (const auto& entry : fs::recursive_directory_iterator(home_)) {
            const auto relative = fs::relative(entry.path(), home_).string();
            if (entry.is_symlink()) out[relative] = "-> " + fs::read_symlink(entry.path()).string();
            else if (entry.is_directory()) out[relative] = "<folder>";
            else out[relative] = key_tools::read_file(entry.path().string());
        }
        return out;
    }

private:
    std::optional<test_support::TempDir> folder_;
    std::string home_;
    std::optional<std::string> saved_home_;
};

}  // namespace home_fixture
