// System error texts, the profile folder, thread names and the fatal stop on Windows.
#include "platform/profile_folder.hpp"
#include "platform/system_error.hpp"
#include "platform/thread_name.hpp"
#include "win32_test.hpp"

#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <thread>

namespace {

// Texts differ between Windows and wine and between languages; their form and the codes do not.
TEST(SystemErrorText, SystemMessageThenTheCode) {
    for (DWORD code : {ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED, ERROR_PIPE_BUSY, ERROR_ALREADY_EXISTS}) {
        const std::string suffix = " (os error " + std::to_string(code) + ")";
        SetLastError(code);
        const platform::SystemError error = platform::last_system_error();
        EXPECT_EQ(error.code.value(), static_cast<int>(code));
        ASSERT_GT(error.text.size(), suffix.size()) << error.text;
        EXPECT_EQ(error.text.substr(error.text.size() - suffix.size()), suffix);
        const std::string message = error.text.substr(0, error.text.size() - suffix.size());
        EXPECT_EQ(message.find_first_of("\r\n"), std::string::npos) << message;
        EXPECT_NE(message.back(), ' ');
        EXPECT_EQ(error.text, platform::display_text(error.code));
    }
}

TEST(ProfileFolder, IsTheUsersProfileAsAnExistingFolder) {
    auto profile = platform::profile_folder();
    ASSERT_TRUE(profile) << profile.error().text;
    EXPECT_TRUE(std::filesystem::is_directory(std::filesystem::u8path(*profile))) << *profile;
    // The same folder that the system hands every process of the user in USERPROFILE.
    wchar_t expected[MAX_PATH];
    const DWORD size = GetEnvironmentVariableW(L"USERPROFILE", expected, MAX_PATH);
    ASSERT_GT(size, 0u);
    EXPECT_TRUE(std::filesystem::equivalent(std::filesystem::u8path(*profile), std::filesystem::path(expected)));
}

TEST(ThreadName, NamesAreKeptWholeInUnicode) {
    for (const std::string name : {"vault-agent", "vault-agent-with-a-long-name", "保險箱代理"}) {
        std::string seen;
        std::thread([&] {
            platform::set_current_thread_name(name);
            seen = platform::current_thread_name();
        }).join();
        EXPECT_EQ(seen, name);
    }
}

// Every fatal stop ends alike: the fail-fast status after one report that names the thread and the place. The
// report is one line of bounded length: a long message is cut, never inside a character.
TEST(FailFast, EveryStopEndsWithTheFailFastStatusAfterOneReport) {
    std::string long_message;
    while (long_message.size() < 6000) long_message += "鑰匙";
    const struct {
        const char* mode;
        std::string thread;
        std::string message;
    } cases[] = {
        {"fail-fast", "main", "the key list lost its lock"},
        {"check", "main", "check failed: value() of an error"},
        {"unreachable", "main", "a key type without a layout"},
        {"long", "保險箱代理", long_message},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        auto result = win32_test::run({win32_test::sibling_program("platform_probe.exe"), c.mode});
        EXPECT_EQ(static_cast<DWORD>(result.exit_code), 0xC0000409u) << "status " << std::hex << result.exit_code;
        EXPECT_EQ(result.out, "");
        const std::string expected_start = "thread '" + c.thread + "' stopped at ";
        EXPECT_EQ(result.err.rfind(expected_start, 0), 0u) << result.err;
        EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << "one line, with a bare line feed: " << result.err;
        EXPECT_LE(result.err.size(), 2048u);
        // What follows the place: the message, or as much of it as fits, in whole characters.
        const auto at = result.err.find(": ", result.err.find(" stopped at "));
        ASSERT_NE(at, std::string::npos) << result.err;
        const std::string shown = result.err.substr(at + 2, result.err.size() - at - 3);
        if (c.message.size() < 1000) {
            EXPECT_EQ(shown, c.message);
        } else {
            EXPECT_GT(shown.size(), 1500u);
            EXPECT_TRUE(c.message.starts_with(shown));
            EXPECT_EQ(shown.size() % 3, 0u) << "every character has its three bytes";
        }
    }
}

}  // namespace
