// The SSH file services on Windows, in the profile folder that SHGetKnownFolderPath gives. There is no way
// to point that folder elsewhere for one process, so these run only under wine, whose profile belongs to
// the test's own wine prefix; on Windows they would touch the user's real SSH files and are skipped.
#include "vault_desktop/ssh_files.hpp"

#include "platform/files.hpp"
#include "platform/profile_folder.hpp"
#include "process.hpp"
#include "test_keys.hpp"
#include "win32_test.hpp"

#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <thread>

namespace {

namespace fs = std::filesystem;
using agent_test::read_text_file;
using agent_test::write_text_file;

class WineProfile : public ::testing::Test {
protected:
    void SetUp() override {
        if (!win32_test::under_wine()) GTEST_SKIP() << "would change the user's own SSH files; runs under wine";
        auto found = platform::profile_folder();
        ASSERT_TRUE(found);
        profile_ = *found;
        clear();
    }
    void TearDown() override {
        if (!profile_.empty()) clear();
    }
    void clear() {
        std::error_code ignored;
        fs::remove_all(fs::u8path(at(".ssh")), ignored);
        fs::remove_all(fs::u8path(at(".pemvitra")), ignored);
    }
    std::string at(const std::string& relative) const { return profile_ + "\\" + relative; }

    std::string profile_;
};

using SshConfigWrite = WineProfile;

TEST_F(SshConfigWrite, WritesEveryFileUnderTheProfileWithWindowsPaths) {
    const std::vector<vault_desktop::PublicKeyFile> keys{{"web-1", "ssh-ed25519 AAAA web\nsecond line"},
                                                         {"db.internal", ""}};
    auto written =
        vault_desktop::write_ssh_config("Host web-1\n  HostName 10.0.0.1\n", keys, "  web-1 ssh-ed25519 AAAA  \n\n");
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(written->path, profile_ + R"(\.ssh\pemvitra_config)");
    EXPECT_TRUE(written->include_added);
    EXPECT_EQ(read_text_file(at(R"(.ssh\pemvitra_config)")), "Host web-1\n  HostName 10.0.0.1\n");
    EXPECT_EQ(read_text_file(at(R"(.pemvitra\keys\web-1.pub)")), "ssh-ed25519 AAAA web\n");
    EXPECT_EQ(read_text_file(at(R"(.pemvitra\keys\db.internal.pub)")), "\n");
    EXPECT_EQ(read_text_file(at(R"(.pemvitra\known_hosts)")), "web-1 ssh-ed25519 AAAA\n");
    EXPECT_EQ(read_text_file(at(R"(.ssh\config)")), vault_desktop::ssh_config_header());

    auto again = vault_desktop::write_ssh_config("", {}, "");
    ASSERT_TRUE(again) << again.error();
    EXPECT_FALSE(again->include_added);
    EXPECT_EQ(read_text_file(at(R"(.ssh\config)")), vault_desktop::ssh_config_header());
    EXPECT_EQ(read_text_file(at(R"(.pemvitra\known_hosts)")), "");
    for (const auto& entry : fs::recursive_directory_iterator(fs::u8path(profile_) / ".ssh"))
        EXPECT_EQ(entry.path().string().find("pemvitra-tmp"), std::string::npos) << entry.path().string();
}

TEST_F(SshConfigWrite, ASystemErrorReachesThePageAsItsText) {
    // A folder where the vault's configuration file should be: the rename over it fails.
    fs::create_directories(fs::u8path(at(R"(.ssh\pemvitra_config)")));
    auto written = vault_desktop::write_ssh_config("Host x\n", {}, "");
    ASSERT_FALSE(written);
    EXPECT_NE(written.error().find(" (os error "), std::string::npos) << written.error();
    EXPECT_EQ(written.error().back(), ')');
}

// The rename over the known hosts would fail: a folder in its place, or a read-only file, which the replacing
// rename refuses.
TEST_F(SshConfigWrite, AFailureAtALaterFileChangesNoEarlierOne) {
    const std::string known_hosts = at(R"(.pemvitra\known_hosts)");
    const std::wstring known_hosts_wide = fs::u8path(known_hosts).wstring();
    for (const bool read_only : {false, true}) {
        SCOPED_TRACE(read_only ? "a read-only file" : "a folder");
        clear();
        fs::create_directories(fs::u8path(at(".ssh")));
        fs::create_directories(fs::u8path(at(R"(.pemvitra\keys)")));
        write_text_file(at(R"(.ssh\pemvitra_config)"), "old configuration\n");
        write_text_file(at(R"(.pemvitra\keys\web-1.pub)"), "old key\n");
        if (read_only) {
            write_text_file(known_hosts, "old.example ssh-ed25519 AAAA\n");
            ASSERT_TRUE(SetFileAttributesW(known_hosts_wide.c_str(), FILE_ATTRIBUTE_READONLY));
        } else {
            fs::create_directories(fs::u8path(known_hosts));
        }
        auto written = vault_desktop::write_ssh_config("Host web-1\n", {{"web-1", "ssh-ed25519 AAAA"}}, "");
        if (read_only) SetFileAttributesW(known_hosts_wide.c_str(), FILE_ATTRIBUTE_NORMAL);
        ASSERT_FALSE(written);
        if (read_only) {
            EXPECT_TRUE(written.error().ends_with(": " + known_hosts)) << written.error();
            EXPECT_EQ(read_text_file(known_hosts), "old.example ssh-ed25519 AAAA\n");
        }
        EXPECT_EQ(read_text_file(at(R"(.ssh\pemvitra_config)")), "old configuration\n");
        EXPECT_EQ(read_text_file(at(R"(.pemvitra\keys\web-1.pub)")), "old key\n");
        EXPECT_FALSE(fs::exists(fs::u8path(at(R"(.ssh\config)"))));
        for (const auto* folder : {".ssh", ".pemvitra"})
            for (const auto& entry : fs::recursive_directory_iterator(fs::u8path(at(folder))))
                EXPECT_EQ(entry.path().string().find("pemvitra-tmp"), std::string::npos) << entry.path().string();
    }
}

using SshDirRead = WineProfile;

TEST_F(SshDirRead, ListsTheKeysOfTheSshFolder) {
    const auto& key = agent_test::shared_key(agent_test::KeyKind::ed25519);
    fs::create_directories(fs::u8path(at(".ssh")));
    write_text_file(at(R"(.ssh\id_ed25519)"), key.private_text);
    write_text_file(at(R"(.ssh\id_ed25519.pub)"), key.public_line + " me@host\r\n");
    write_text_file(at(R"(.ssh\known_hosts)"), "x");
    write_text_file(at(R"(.ssh\config)"), "Host *\n");
    fs::copy_file(fs::u8path(key.private_path), fs::u8path(at(R"(.ssh\without_pub)")));

    auto listed = vault_desktop::read_ssh_dir();
    ASSERT_TRUE(listed) << listed.error();
    ASSERT_EQ(listed->size(), 2u);
    EXPECT_EQ((*listed)[0].file, "id_ed25519");
    EXPECT_EQ((*listed)[0].public_key, key.public_line + " me@host");
    EXPECT_FALSE((*listed)[0].encrypted);
    EXPECT_EQ((*listed)[1].file, "without_pub");
    EXPECT_EQ((*listed)[1].public_key, key.public_line + " own comment");
}

TEST_F(SshDirRead, NoSshFolderIsAnEmptyList) {
    auto listed = vault_desktop::read_ssh_dir();
    ASSERT_TRUE(listed) << listed.error();
    EXPECT_TRUE(listed->empty());
}

// PATH set to one folder of the test's for as long as the object lives, so that stand-ins for "wt.exe"
// and "cmd" are found first (no terminal may open where the tests run).
class PathOverride {
public:
    explicit PathOverride(const std::string& folder) {
        wchar_t saved[32768];
        saved_.assign(saved, GetEnvironmentVariableW(L"PATH", saved, 32768));
        SetEnvironmentVariableW(L"PATH", fs::u8path(folder).wstring().c_str());
    }
    ~PathOverride() { SetEnvironmentVariableW(L"PATH", saved_.c_str()); }

private:
    std::wstring saved_;
};

std::string wait_for_record(const fs::path& path) {
    for (int i = 0; i < 400 && !fs::exists(path); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    return read_text_file(path.string());
}

// A stand-in that has written its record may still be ending, and a running program cannot be removed.
void remove_when_ended(const fs::path& program) {
    std::error_code error;
    for (int i = 0; i < 400 && (fs::remove(program, error), fs::exists(program)); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    ASSERT_FALSE(fs::exists(program)) << error.message();
}

TEST(OpenTerminal, WindowsTerminalThenCmd) {
    agent_test::TempDir bin;
    const fs::path folder = fs::u8path(bin.path());
    const fs::path recorder = fs::u8path(win32_test::sibling_program("record_args.exe"));
    PathOverride path(bin.path());

    // Windows Terminal found: it runs ssh.
    fs::copy_file(recorder, folder / "wt.exe");
    ASSERT_TRUE(vault_desktop::open_terminal("web-1"));
    EXPECT_EQ(wait_for_record(folder / "wt.exe.ran"), "ssh\nweb-1\n");

    // No Windows Terminal: cmd starts ssh in a console window of its own.
    remove_when_ended(folder / "wt.exe");
    fs::copy_file(recorder, folder / "cmd.exe");
    ASSERT_TRUE(vault_desktop::open_terminal("db.internal"));
    EXPECT_EQ(wait_for_record(folder / "cmd.exe.ran"), "/C\nstart\nssh\ndb.internal\n");

    // Neither can be started: the error is cmd's.
    remove_when_ended(folder / "cmd.exe");
    fs::remove(folder / "cmd.exe.ran");
    write_text_file((folder / "cmd.exe").string(), "not a program");
    auto failed = vault_desktop::open_terminal("web-1");
    ASSERT_FALSE(failed);
    const std::string prefix = "打不開終端機：";
    EXPECT_EQ(failed.error().rfind(prefix, 0), 0u) << failed.error();
    EXPECT_NE(failed.error().find(" (os error "), std::string::npos) << failed.error();
    EXPECT_FALSE(fs::exists(folder / "cmd.exe.ran"));

    auto refused = vault_desktop::open_terminal("-oProxyCommand=x");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "連線名稱只能有英數字與 . _ -");
}

}  // namespace
