// Opening a terminal, with stand-in terminal programs on PATH that record how they were started (no
// terminal can open on the machines the tests run on).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

#include "home_fixture.hpp"
#include "platform/system_error.hpp"

namespace {

namespace fs = std::filesystem;
using home_fixture::error_json;
using home_fixture::invoke;

// A descriptor of ours without close-on-exec, as the agent's accepted client sockets are.
constexpr int leak_probe_fd = 50;

// How stub prepares one terminal program: absent, a script that records its start, or the same
// script without the execute bit.
enum class Stub { missing, records, not_executable };

class OpenTerminal : public home_fixture::TempHome {
protected:
    void SetUp() override {
        TempHome::SetUp();
        if (const char* path = std::getenv("PATH")) saved_path_ = path;
        fs::create_directories(at("bin"));
        // PATH holds only the temporary bin folder, so only the scripts that stub writes can be
        // found; TearDown restores the saved value.
        setenv("PATH", at("bin").c_str(), 1);
        // Descriptor 50 is opened on /dev/null without O_CLOEXEC; a started script records
        // "inherited" if it still sees it, so the expected recording also shows that descriptors
        // do not leak into started programs.
        ASSERT_EQ(::dup2(::open("/dev/null", O_RDONLY), leak_probe_fd), leak_probe_fd);
    }
    void TearDown() override {
        ::close(leak_probe_fd);
        setenv("PATH", saved_path_.c_str(), 1);
        TempHome::TearDown();
    }

    void stub(const std::string& program, Stub kind) {
        if (kind == Stub::missing) return;
        const auto record = at("ran-" + program);
        // The script writes its arguments one per line, plus "inherited" if /proc shows descriptor
        // 50 open in it, into a .part file and then renames it, so recorded never reads a
        // half-written file.
        write("bin/" + program,
              "#!/bin/sh\n"
              "{ for a in \"$@\"; do printf '%s\\n' \"$a\"; done\n"
              "  if [ -e /proc/$$/fd/" +
                  std::to_string(leak_probe_fd) + " ]; then echo inherited; fi; } > " + record +
                  ".part\n"
                  "/bin/mv " +
                  record + ".part " + record + "\n");
        // With 0644 the file exists but cannot be executed, so starting it fails with permission
        // denied rather than not found.
        fs::permissions(at("bin/" + program), kind == Stub::records ? fs::perms(0755) : fs::perms(0644));
    }

    // What the stub recorded, once it has run.
    std::optional<std::string> recorded(const std::string& program) {
        const auto path = at("ran-" + program);
        // Polls up to 200 times at 25 ms, about 5 seconds, because the program is started without
        // being waited for.
        for (int i = 0; i < 200 && !fs::exists(path); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
        if (!fs::exists(path)) return std::nullopt;
        return key_tools::read_file(path);
    }

private:
    std::string saved_path_;
};

// Our children that have ended and were not waited for.
int zombie_children() {
    int count = 0;
    const auto self = std::to_string(::getpid());
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const auto status = key_tools::read_file(entry.path().string() + "/status");
        // An ended child that has not been reaped shows our pid as PPid and the state Z in its
        // status file.
        if (status.find("\nPPid:\t" + self + "\n") != std::string::npos &&
            status.find("\nState:\tZ") != std::string::npos)
            ++count;
    }
    return count;
}

TEST_F(OpenTerminal, TheFirstProgramThatStartsRunsSshToTheAlias) {
    struct Case {
        Stub first, second;
        std::optional<std::string> ran;  // the program that ran, or the error text
        std::string error;
    };
    const std::string no_terminal = "打不開終端機：";
    const Case cases[] = {
        {Stub::records, Stub::records, "x-terminal-emulator", ""},
        {Stub::missing, Stub::records, "xterm", ""},
        {Stub::not_executable, Stub::records, "xterm", ""},
        {Stub::missing, Stub::missing, std::nullopt,
         no_terminal + platform::display_text(std::make_error_code(std::errc::no_such_file_or_directory))},
        // The error is the second attempt's.
        {Stub::missing, Stub::not_executable, std::nullopt,
         no_terminal + platform::display_text(std::make_error_code(std::errc::permission_denied))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ran.value_or(c.error));
        // Both scripts and both records are removed before each row, so a record left by an
        // earlier row cannot satisfy a later one.
        for (const char* name : {"x-terminal-emulator", "xterm"}) {
            fs::remove(at(std::string("bin/") + name));
            fs::remove(at(std::string("ran-") + name));
        }
        stub("x-terminal-emulator", c.first);
        stub("xterm", c.second);
        // x-terminal-emulator is tried before xterm: in the first row both scripts record, yet
        // only x-terminal-emulator is expected to run.
        const auto answer = invoke("vault_open_terminal", R"({"alias": "web-1.example_2"})");
        if (c.ran) {
            EXPECT_TRUE(answer.ok);
            EXPECT_EQ(answer.text, "null");
            // The alias reaches ssh as a separate argument after -e.
            EXPECT_EQ(recorded(*c.ran), "-e\nssh\nweb-1.example_2\n");
        } else {
            // When no program starts, the error is the fixed prefix followed by the system message
            // of the last attempt.
            EXPECT_EQ(answer.text, error_json(c.error));
        }
    }
    // Every started program was reaped once it ended, without anyone waiting for it here.
    int zombies = zombie_children();
    // Waits up to 100 × 50 ms, about 5 seconds, for the started programs to be reaped.
    for (int i = 0; i < 100 && zombies > 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        zombies = zombie_children();
    }
    EXPECT_EQ(zombies, 0);
}

TEST_F(OpenTerminal, ABadAliasStartsNothing) {
    stub("x-terminal-emulator", Stub::records);
    // Each alias is refused: the empty one, one that starts with a dash like an ssh option, and
    // ones holding a space, $ with parentheses, or a semicolon.
    for (const char* alias : {"", "-oProxyCommand=touch x", "a b", "$(id)", "a;b"}) {
        SCOPED_TRACE(alias);
        const auto answer = invoke("vault_open_terminal", nlohmann::json{{"alias", alias}}.dump());
        EXPECT_EQ(answer.text, error_json("連線名稱只能有英數字與 . _ -"));
    }
    // Waits 200 ms, so that a wrongly started program would have had time to leave its record.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(fs::exists(at("ran-x-terminal-emulator")));
}

}  // namespace
