// Writing the vault's SSH configuration into a private home, read back by the real OpenSSH client.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "home_fixture.hpp"
#include "platform/system_error.hpp"
#include "support/text.hpp"
#include "vault_desktop/ssh_files.hpp"

namespace {

namespace fs = std::filesystem;
using home_fixture::error_json;
using home_fixture::invoke;
using vault_desktop::PublicKeyFile;

// The exact block expected at the top of ~/.ssh/config when no line includes the vault file: a
// comment line, the Include line and a blank line.
const std::string header =
    "# Kivlomar保險箱的 SSH 主機（自動產生的檔案，這一行請保留在最上面）\nInclude ~/.ssh/pemvitra_config\n\n";
// A well-formed host key line made of a key type and key data, reused both as known-hosts entries
// and as public key contents.
const std::string host_key = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIHm1Zz0cXh9mM8dJx2Kf5OQm6bqvBqk4n4yWvSmZr0xA";

// Error texts are compared as platform::display_text renders the given errno value.
std::string os_error(std::errc code) { return platform::display_text(std::make_error_code(code)); }

// About 160 kB of known hosts: more than a small disk or a lowered size limit takes.
std::string many_known_hosts() {
    // Each line is under 100 bytes (h<i>.example, a space, the key and a newline), so well over
    // 1,600 lines are built before the total passes 160,000 bytes.
    std::string lines;
    for (int i = 0; lines.size() < 160000; ++i) lines += "h" + std::to_string(i) + ".example " + host_key + "\n";
    return lines;
}

// Each test runs in a private temporary home from TempHome, whose at, write, read, mode and
// snapshot helpers address files relative to it.
class SshConfigWrite : public home_fixture::TempHome {
protected:
    // Calls write_ssh_config directly, without JSON decoding, with a fixed configuration text and,
    // by default, one key file named host and no known hosts.
    vault_desktop::SshResult<vault_desktop::SshConfigWriteResult> write_config(
        const std::vector<PublicKeyFile>& keys = {{"host", host_key}}, std::string_view known_hosts = "") {
        return vault_desktop::write_ssh_config("Host host\n", keys, known_hosts);
    }
    // Files a refused or failed call must leave as they are.
    void earlier_files() {
        write(".ssh/pemvitra_config", "old configuration\n");
        write(".ssh/config", "Host mine\n  User me\n");
        write(".pemvitra/keys/host.pub", "old key\n");
        write(".pemvitra/known_hosts", "old.example ssh-ed25519 AAAA\n");
    }
    // Lists every path under the home whose relative name holds the temporary-file marker; a call
    // must leave none of them behind, whether it succeeds or fails.
    std::vector<std::string> temporary_files() {
        std::vector<std::string> found;
        for (const auto& entry : fs::recursive_directory_iterator(home())) {
            const auto name = fs::relative(entry.path(), home()).string();
            if (name.find("pemvitra-tmp") != std::string::npos) found.push_back(name);
        }
        return found;
    }
};

// Goes through invoke the way the page calls the command, then lets ssh -G resolve the written
// files.
TEST_F(SshConfigWrite, AWholeCallFromThePageIsResolvedByOpenSsh) {
    const std::string config =
        "Host vaulthost\n  HostName 192.0.2.7\n  Port 2222\n  User deploy\n"
        "  IdentityFile " +
        at(".pemvitra/keys/vaulthost.pub") +
        "\n  IdentitiesOnly yes\n"
        "  UserKnownHostsFile " +
        at(".pemvitra/known_hosts") + "\n";
    // 64 characters is the longest alias accepted; 65 is refused in the tests below.
    const std::string alias64(64, 'a');
    // Key entries may be objects with extra members, and an empty key is allowed. Per the expected
    // files, key text is trimmed of ASCII and ideographic spaces, only its first line is kept, and
    // a newline is appended.
    const nlohmann::json body{
        {"config", config},
        {"publicKeys",
         {{{"alias", "vaulthost"}, {"public_key", " " + host_key + " vault\u3000\r\nsecond line\n"}, {"x", 1}},
          {"empty", ""},
          {{"public_key", "ssh-ed25519 AAAA"}, {"alias", alias64}}}},
        {"knownHosts", "  [192.0.2.7]:2222\u3000" + host_key + " \r\n\n \t\n127.0.0.1 " + host_key + "\n"},
    };
    auto answer = invoke("vault_ssh_config_write", body.dump());
    ASSERT_TRUE(answer.ok) << answer.text;
    // The answer names the written vault file and tells whether the Include block was added;
    // ordered_json keeps path before include_added, because the whole dump is compared.
    EXPECT_EQ(answer.text,
              nlohmann::ordered_json({{"path", at(".ssh/pemvitra_config")}, {"include_added", true}}).dump());

    EXPECT_EQ(read(".ssh/pemvitra_config"), config);
    EXPECT_EQ(read(".pemvitra/keys/vaulthost.pub"), host_key + " vault\n");
    EXPECT_EQ(read(".pemvitra/keys/empty.pub"), "\n");
    EXPECT_EQ(read(".pemvitra/keys/" + alias64 + ".pub"), "ssh-ed25519 AAAA\n");
    EXPECT_EQ(read(".pemvitra/known_hosts"), "[192.0.2.7]:2222\u3000" + host_key + "\n127.0.0.1 " + host_key + "\n");
    EXPECT_EQ(read(".ssh/config"), header);
    // Created folders get mode 0700 and new files 0600.
    for (const char* folder : {".ssh", ".pemvitra", ".pemvitra/keys"}) EXPECT_EQ(mode(folder), 0700u) << folder;
    for (const char* file :
         {".ssh/config", ".ssh/pemvitra_config", ".pemvitra/known_hosts", ".pemvitra/keys/empty.pub"})
        EXPECT_EQ(mode(file), 0600u) << file;

    // OpenSSH expands "~" in IdentityFile and UserKnownHostsFile from the password database, not from
    // $HOME, so the configuration above names the private home's files by their full paths.
    test_support::ProcessOptions options;
    // ssh runs with HOME set to the private home.
    options.env = {"HOME=" + home()};
    // -G prints the resolved options for vaulthost without connecting, and -F makes ssh read the
    // written user configuration, which pulls in the vault file through the Include line.
    const auto ssh = test_support::run_process({"ssh", "-G", "-F", at(".ssh/config"), "vaulthost"}, options);
    EXPECT_EQ(ssh.exit_code, 0) << ssh.err;
    const auto& resolved = ssh.out;
    // Each option is matched as a whole line, since ssh -G prints lowercase keys one per line.
    for (const std::string& line : std::vector<std::string>{"hostname 192.0.2.7", "port 2222", "user deploy",
                                                            "identityfile " + at(".pemvitra/keys/vaulthost.pub"),
                                                            "userknownhostsfile " + at(".pemvitra/known_hosts")})
        EXPECT_NE(resolved.find("\n" + line + "\n"), std::string::npos) << line << "\n" << resolved;

    // A second call leaves the user's configuration alone; no known hosts make the file empty.
    answer = invoke("vault_ssh_config_write", R"({"config": "Host other\n", "publicKeys": [], "knownHosts": null})");
    EXPECT_EQ(answer.text,
              nlohmann::ordered_json({{"path", at(".ssh/pemvitra_config")}, {"include_added", false}}).dump());
    // The header is already present, so the user's file is unchanged and include_added is false.
    EXPECT_EQ(read(".ssh/config"), header);
    EXPECT_EQ(read(".ssh/pemvitra_config"), "Host other\n");
    EXPECT_EQ(read(".pemvitra/known_hosts"), "");
    EXPECT_EQ(read(".pemvitra/keys/empty.pub"), "\n");  // keys no longer sent are not removed
    // No temporary file is left after two successful calls.
    EXPECT_TRUE(temporary_files().empty());
}

TEST_F(SshConfigWrite, PublicKeyFilesDecodeStrictly) {
    // Errors from decoding publicKeys are wrapped with the argument and command names, and the
    // whole answer is a JSON string, hence the escaped quotes.
    const std::string prefix = R"("invalid argument \"publicKeys\" for command \"vault_ssh_config_write\": )";
    const std::pair<const char*, const char*> cases[] = {
        {R"([{"alias": "a"}])", R"(missing field \"public_key\")"},
        {R"([{"public_key": "k"}])", R"(missing field \"alias\")"},
        {R"([{"alias": 1, "public_key": "k"}])", "invalid type: integer 1, expected a string"},
        {R"([["a"]])", "invalid length 1, expected struct PublicKeyFile with 2 elements"},
        {R"([["a", "k", "x"]])", "invalid length 3, expected fewer elements in array"},
        {R"([["a", null]])", "invalid type: null, expected a string"},
        {R"([["a", "k"], "a k"])", R"(invalid type: string \"a k\", expected struct PublicKeyFile)"},
        {R"([{"alias": "a", "public_key": "k", "alias": "b"}])", R"(duplicate field \"alias\")"},
    };
    for (const auto& [keys, reason] : cases) {
        SCOPED_TRACE(keys);
        const auto answer =
            invoke("vault_ssh_config_write", std::string(R"({"config": "", "publicKeys": )") + keys + "}");
        EXPECT_FALSE(answer.ok);
        EXPECT_EQ(answer.text, prefix + reason + "\"");
    }
    // Decoding fails before any file is touched, so not even ~/.ssh is created.
    EXPECT_FALSE(fs::exists(at(".ssh")));
}

// Every refused call must leave the snapshot exactly as it was.
TEST_F(SshConfigWrite, ARefusedCallLeavesEveryFileAsItWas) {
    earlier_files();
    const auto before = snapshot();
    struct Case {
        std::vector<PublicKeyFile> keys;
        std::string known_hosts;
        std::string error;
    };
    // The first row puts a valid key before the bad one, so any change made before the refusal
    // would show in the snapshot. The known-hosts rows refuse a line with a trailing comment, an
    // @-marker line and a line without key data.
    const Case cases[] = {
        {{{"fine", host_key}, {std::string(65, 'a'), host_key}},
         "",
         "連線名稱「" + std::string(65, 'a') + "」只能有英數字與 . _ -"},
        {{{"-oProxyCommand=x", host_key}}, "", "連線名稱「-oProxyCommand=x」只能有英數字與 . _ -"},
        {{{"a/../../x", host_key}}, "", "連線名稱「a/../../x」只能有英數字與 . _ -"},
        {{{"a b", host_key}}, "", "連線名稱「a b」只能有英數字與 . _ -"},
        {{{"é", host_key}}, "", "連線名稱「é」只能有英數字與 . _ -"},
        {{{"", host_key}}, "", "連線名稱「」只能有英數字與 . _ -"},
        {{{"fine", host_key}}, "h.example " + host_key + " a comment\n", "主機金鑰格式不正確"},
        {{{"fine", host_key}},
         "ok.example " + host_key + "\n@cert-authority *.example " + host_key + "\n",
         "主機金鑰格式不正確"},
        {{{"fine", host_key}}, "h.example ssh-ed25519\n", "主機金鑰格式不正確"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        const auto result = write_config(c.keys, c.known_hosts);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), c.error);
        EXPECT_EQ(snapshot(), before);
    }
}

TEST_F(SshConfigWrite, TheIncludeBlockIsAddedOnlyWhenNoLineIncludesTheVaultFile) {
    // The Include line is recognised by its keyword in any case, with surrounding whitespace or
    // indentation, and with a path ending in the vault file name. It is not recognised when
    // commented out, with the file name in another case, with a misspelled keyword, or when the
    // name appears only in another line.
    const std::pair<std::string, bool> cases[] = {
        {"", true},
        {"Include ~/.ssh/pemvitra_config\nHost a\n", false},
        {"  INCLUDE ~/.ssh/pemvitra_config \r\n", false},
        {"Host a\n\tinclude pemvitra_config", false},
        {"# Include ~/.ssh/pemvitra_config\nHost a\n", true},
        {"Include ~/.ssh/PEMVITRA_CONFIG\n", true},
        {"Include ~/.ssh/other\nHost pemvitra_config\n", true},
        {"Includ pemvitra_config\n", true},
    };
    for (const auto& [existing, added] : cases) {
        SCOPED_TRACE(existing);
        // An empty row means there is no user configuration file at all.
        if (existing.empty()) fs::remove(at(".ssh/config"));
        else write(".ssh/config", existing);
        const auto result = write_config();
        ASSERT_TRUE(result.has_value()) << result.error();
        EXPECT_EQ(result->include_added, added);
        // The header is put before the existing text, which stays unchanged.
        EXPECT_EQ(read(".ssh/config"), added ? header + existing : existing);
    }
}

TEST_F(SshConfigWrite, ReplacedFilesKeepTheirModeAndLinksAreWrittenThrough) {
    // Dotfile managers link ~/.ssh/config into their own folder.
    write("dotfiles/ssh_config", "Host mine\n");
    fs::permissions(at("dotfiles/ssh_config"), fs::perms(0640));
    fs::create_directories(at(".ssh"));
    // ~/.ssh/config is a relative symlink to a dotfiles file with mode 0640.
    fs::create_symlink("../dotfiles/ssh_config", at(".ssh/config"));
    write(".pemvitra/known_hosts", "");
    fs::permissions(at(".pemvitra/known_hosts"), fs::perms(0644));

    ASSERT_TRUE(write_config().has_value());
    // The link stays a link with the same target, and the new text is written into the file it
    // points to.
    EXPECT_TRUE(fs::is_symlink(at(".ssh/config")));
    EXPECT_EQ(fs::read_symlink(at(".ssh/config")), "../dotfiles/ssh_config");
    EXPECT_EQ(read("dotfiles/ssh_config"), header + "Host mine\n");
    // Replaced files keep their earlier modes, 0640 and 0644, while the newly created key file
    // gets 0600.
    EXPECT_EQ(mode("dotfiles/ssh_config"), 0640u);
    EXPECT_EQ(mode(".pemvitra/known_hosts"), 0644u);
    EXPECT_EQ(mode(".pemvitra/keys/host.pub"), 0600u);
    EXPECT_TRUE(temporary_files().empty());
}

TEST_F(SshConfigWrite, AUserConfigurationThatCannotBeReadIsNeverRewritten) {
    struct Case {
        std::string name;
        std::function<void()> make;
        std::string error;
    };
    // 0xE9 on its own is not valid UTF-8, so that file is refused as an illegal byte sequence; a
    // folder at the path fails with is-a-directory.
    std::vector<Case> cases{
        {"not UTF-8", [&] { write(".ssh/config", "Host caf\xe9\n  User me\n"); },
         os_error(std::errc::illegal_byte_sequence)},
        {"a folder", [&] { fs::create_directories(at(".ssh/config/inside")); }, os_error(std::errc::is_a_directory)},
    };
    // The superuser reads whatever the mode says.
    if (::geteuid() != 0)
        cases.push_back({"no access",
                         [&] {
                             write(".ssh/config", "Host mine\n");
                             fs::permissions(at(".ssh/config"), fs::perms::none);
                         },
                         os_error(std::errc::permission_denied)});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both trees are removed first, so each row starts from only what its make step creates.
        fs::remove_all(at(".ssh"));
        fs::remove_all(at(".pemvitra"));
        c.make();
        const auto before = snapshot();
        const auto result = write_config();
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), c.error);
        EXPECT_EQ(snapshot(), before);
    }
}

// Lowers the soft limit on file sizes for the test; writes beyond it fail with EFBIG instead of a signal.
class FileSizeLimit {
public:
    // Only the soft limit is lowered; the hard limit is kept, so the destructor can raise the soft
    // limit again.
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        // SIGXFSZ would otherwise end the process when a write passes the limit; while it is
        // ignored, such a write fails with EFBIG.
        previous_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit lowered = saved_;
        lowered.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &lowered);
    }
    // Undoes the constructor's steps in reverse order: the limit first, then the signal
    // disposition.
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, previous_);
    }

private:
    rlimit saved_{};
    void (*previous_)(int) = nullptr;
};

TEST_F(SshConfigWrite, AFailedWriteLeavesTheTargetAndNoTemporaryFile) {
    earlier_files();
    const auto before = snapshot();
    vault_desktop::SshResult<vault_desktop::SshConfigWriteResult> result;
    {
        // 4096 bytes is below the 10000-byte configuration, so writing the vault file fails; the
        // limit is lifted again before anything is checked.
        FileSizeLimit limit(4096);
        result = vault_desktop::write_ssh_config(std::string(10000, '#'), {}, "");
    }
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), os_error(std::errc::file_too_large));
    EXPECT_EQ(snapshot(), before);

    // The rename fails: a folder stands where the known-hosts file goes.
    fs::remove(at(".pemvitra/known_hosts"));
    fs::create_directories(at(".pemvitra/known_hosts/inside"));
    result = write_config();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), os_error(std::errc::is_a_directory));
    EXPECT_TRUE(fs::is_directory(at(".pemvitra/known_hosts/inside")));
    // The temporary file written before the failed rename is removed.
    EXPECT_EQ(temporary_files(), std::vector<std::string>{});
}

TEST_F(SshConfigWrite, APipeOrDeviceAtALinkedTargetIsRefusedAndKept) {
    struct Case {
        std::string linked;  // the file that is a link to the special file
        mode_t kind;
    };
    // Each row puts a FIFO behind a symlink at one target; a character device is added only for
    // the superuser, who may create device nodes with mknod.
    std::vector<Case> cases{{".pemvitra/known_hosts", S_IFIFO}, {".ssh/config", S_IFIFO}};
    // A copy of /dev/null's node, as a user's `ln -s /dev/null ~/.pemvitra/known_hosts` would name it.
    if (::geteuid() == 0) cases.push_back({".ssh/pemvitra_config", S_IFCHR});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.linked);
        fs::remove_all(at(".ssh"));
        fs::remove_all(at(".pemvitra"));
        fs::remove(at("special"));
        // makedev(1, 3) is the device number of /dev/null on Linux; a FIFO takes no device number.
        ASSERT_EQ(::mknod(at("special").c_str(), c.kind | 0666, c.kind == S_IFCHR ? makedev(1, 3) : 0), 0);
        fs::create_directories(fs::path(at(c.linked)).parent_path());
        fs::create_symlink(at("special"), at(c.linked));

        const auto result = write_config();
        ASSERT_FALSE(result.has_value());
        // Special files are refused with EINVAL rather than written to or replaced, and both the
        // link and the node keep their type.
        EXPECT_EQ(result.error(), os_error(std::errc::invalid_argument));
        struct stat info {};
        ASSERT_EQ(::lstat(at("special").c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & S_IFMT, c.kind);
        EXPECT_TRUE(fs::is_symlink(at(c.linked)));
        EXPECT_EQ(temporary_files(), std::vector<std::string>{});
    }
}

// Lowers the limit on the address space for the test, so that no machine can hold more than that.
class AddressSpaceLimit {
public:
    // Sets the soft address-space limit to the current VmSize plus extra bytes, so any allocation
    // larger than extra fails.
    explicit AddressSpaceLimit(rlim_t extra) {
        ::getrlimit(RLIMIT_AS, &saved_);
        const auto status = key_tools::read_file("/proc/self/status");
        // VmSize in /proc/self/status is given in kB; the number after the 7-character label is
        // parsed and multiplied by 1024.
        const auto at = status.find("VmSize:");
        rlimit lowered = saved_;
        lowered.rlim_cur = std::stoull(status.substr(at + 7)) * 1024 + extra;
        ::setrlimit(RLIMIT_AS, &lowered);
    }
    ~AddressSpaceLimit() { ::setrlimit(RLIMIT_AS, &saved_); }

private:
    rlimit saved_{};
};

TEST_F(SshConfigWrite, AUserConfigurationTooLargeForMemoryFailsAndIsKept) {
    // Sparse: a terabyte that takes no room on the disk.
    write(".ssh/config", "Host mine\n");
    // 2^40 bytes is 1 TiB; truncate extends the file sparsely.
    constexpr off_t size = off_t(1) << 40;
    ASSERT_EQ(::truncate(at(".ssh/config").c_str(), size), 0);
    vault_desktop::SshResult<vault_desktop::SshConfigWriteResult> result;
    {
        // 1 GiB of headroom is far less than the file's size, so reading the file into memory
        // fails with ENOMEM.
        AddressSpaceLimit limit(rlim_t(1) << 30);
        result = write_config();
    }
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), os_error(std::errc::not_enough_memory));
    // The large file is untouched, and neither the vault file nor its folder exists, so the user
    // configuration is read before anything is written.
    EXPECT_EQ(fs::file_size(at(".ssh/config")), static_cast<std::uintmax_t>(size));
    EXPECT_FALSE(fs::exists(at(".ssh/pemvitra_config")));
    EXPECT_FALSE(fs::exists(at(".pemvitra")));
}

// A file or folder no one may change: immutable for the superuser (who ignores modes), else without write
// access (which does not keep a file from being renamed over).
class Unchangeable {
public:
    // The superuser uses chattr +i, which can fail on file systems without that attribute; anyone
    // else gets mode 0500.
    explicit Unchangeable(std::string path) : path_(std::move(path)) {
        if (::geteuid() == 0) {
            made_ = test_support::run_process({"chattr", "+i", path_}).exit_code == 0;
        } else {
            std::filesystem::permissions(path_, std::filesystem::perms(0500));
            made_ = true;
        }
    }
    // 0700 is restored whatever the earlier mode was.
    ~Unchangeable() {
        if (::geteuid() == 0) test_support::run_process({"chattr", "-i", path_});
        else std::filesystem::permissions(path_, std::filesystem::perms(0700));
    }
    bool made() const { return made_; }

private:
    std::string path_;
    bool made_ = false;
};

TEST_F(SshConfigWrite, AReadOnlyKeysFolderStopsTheCallBeforeAnyFileChanges) {
    earlier_files();
    const auto before = snapshot();
    std::string error;
    {
        Unchangeable locked(at(".pemvitra/keys"));
        // The test is skipped when the folder cannot be made unchangeable.
        if (!locked.made()) GTEST_SKIP() << "no way to make a read-only folder here";
        // Both a key and the known hosts change, so any partly completed write would show in the
        // snapshot.
        const auto result = write_config({{"host", "new key"}}, "new.example " + host_key);
        ASSERT_FALSE(result.has_value());
        error = result.error();
    }
    // An immutable folder gives the superuser EPERM, while mode 0500 gives anyone else EACCES.
    EXPECT_EQ(error,
              ::geteuid() == 0 ? os_error(std::errc::operation_not_permitted) : os_error(std::errc::permission_denied));
    EXPECT_EQ(snapshot(), before);
}

// Something mounted on a path for as long as the object lives: a small file system of its own, or a file
// bound over another one as containers mount ~/.ssh/config.
class Mount {
public:
    Mount(const std::string& source, std::string path, const char* type, unsigned long flags, const char* options)
        : path_(std::move(path)) {
        // The outcome is kept in mounted_ and error_, and errno is turned into the same display
        // text as the other expected errors.
        mounted_ = ::mount(source.c_str(), path_.c_str(), type, flags, options) == 0;
        if (!mounted_) error_ = os_error(std::errc(errno));
    }
    ~Mount() {
        // MNT_DETACH unmounts lazily, even when the mount is still in use.
        if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
    }
    // Copying is deleted, so only one object ever unmounts the path.
    Mount(const Mount&) = delete;
    Mount& operator=(const Mount&) = delete;
    bool mounted() const { return mounted_; }
    const std::string& error() const { return error_; }

private:
    std::string path_;
    bool mounted_ = false;
    std::string error_;
};

// Whether the kernel tells which paths have something mounted on them (since Linux 5.8).
bool reports_mount_roots(const std::string& path) {
    // Only STATX_TYPE is requested; the attributes mask tells whether the kernel can report
    // STATX_ATTR_MOUNT_ROOT at all.
    struct statx info {};
    return ::statx(AT_FDCWD, path.c_str(), 0, STATX_TYPE, &info) == 0 &&
           (info.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0;
}

// Failures on the disk at each of the files, after the checks have passed: the files before the failing one
// are written too, but none of them may be renamed into place. A target that would refuse its rename (a file
// mounted over it, an immutable one) is refused before any.
TEST_F(SshConfigWrite, AWriteThatFailsOnTheDiskChangesNoFile) {
    struct Case {
        std::string name;
        std::function<void()> make;
        std::string known_hosts;
        std::string error;
        std::string mounted_over;  // a file of the home's that another file is bound over
        std::string immutable;     // a file of the home's made immutable
    };
    // Rows fail at different files: known hosts past the 8192-byte limit, a user file made over
    // 9000 bytes, a file or folder in the way of the keys, and targets mounted over or immutable,
    // which give EBUSY or EPERM followed by the path.
    const Case cases[] = {
        {"known hosts beyond the size limit", [] {}, many_known_hosts(), os_error(std::errc::file_too_large)},
        {"the user's configuration beyond the size limit",
         [&] { write(".ssh/config", "# " + std::string(9000, 'x') + "\n"); }, "", os_error(std::errc::file_too_large)},
        {"a file where the keys folder goes",
         [&] {
             fs::remove_all(at(".pemvitra/keys"));
             write(".pemvitra/keys", "not a folder\n");
         },
         "", os_error(std::errc::not_a_directory)},
        {"a folder where the second key goes", [&] { fs::create_directories(at(".pemvitra/keys/second.pub/x")); }, "",
         os_error(std::errc::is_a_directory)},
        {"a file mounted over the known hosts", [] {}, "",
         os_error(std::errc::device_or_resource_busy) + ": " + at(".pemvitra/known_hosts"), ".pemvitra/known_hosts"},
        {"a file mounted over the user's configuration", [] {}, "",
         os_error(std::errc::device_or_resource_busy) + ": " + at(".ssh/config"), ".ssh/config"},
        {"an immutable known hosts file", [] {}, "",
         os_error(std::errc::operation_not_permitted) + ": " + at(".pemvitra/known_hosts"), "",
         ".pemvitra/known_hosts"},
    };
    std::string left_out;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(at(".ssh"));
        fs::remove_all(at(".pemvitra"));
        earlier_files();
        c.make();
        write("mounted", "Host mounted\n");
        // optional holds the mount and the lock, so they exist only for rows that need them and
        // are undone when the row ends.
        std::optional<Mount> bound;
        std::optional<Unchangeable> fixed;
        std::string unavailable;
        if (!c.mounted_over.empty()) {
            // Bind-mounts the file named mounted over the target path.
            bound.emplace(at("mounted"), at(c.mounted_over), nullptr, MS_BIND, nullptr);
            if (!bound->mounted()) unavailable = "cannot mount here: " + bound->error();
            else if (!reports_mount_roots(at(c.mounted_over))) unavailable = "the kernel does not tell mount points";
        }
        if (!c.immutable.empty()) {
            if (::geteuid() != 0) unavailable = "only the superuser makes a file immutable";
            else if (!fixed.emplace(at(c.immutable)).made()) unavailable = "chattr +i failed";
        }
        // Rows this machine cannot set up are collected instead of failing, and the test is
        // skipped at the end with their reasons.
        if (!unavailable.empty()) {
            left_out += "; " + c.name + ": " + unavailable;
            continue;
        }
        const auto before = snapshot();
        vault_desktop::SshResult<vault_desktop::SshConfigWriteResult> result;
        {
            // 8192 bytes is enough for the normal files but not for the large known hosts or the
            // large user configuration.
            FileSizeLimit limit(8192);
            // Two keys, host with changed text and second, so second.pub is the file a folder
            // blocks in that row.
            result = write_config({{"host", host_key + " new"}, {"second", host_key}}, c.known_hosts);
        }
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), c.error);
        EXPECT_EQ(snapshot(), before);
    }
    // Reached only after every row that ran has passed.
    if (!left_out.empty()) GTEST_SKIP() << "left out" << left_out;
}

TEST_F(SshConfigWrite, AFullDiskChangesNoFile) {
    fs::create_directories(at(".pemvitra"));
    // A 64 KiB tmpfs over .pemvitra is too small for the roughly 160 kB of known hosts, so the
    // write ends with ENOSPC.
    Mount disk("tmpfs", at(".pemvitra"), "tmpfs", MS_NOSUID | MS_NODEV, "size=64k,mode=0700");
    if (!disk.mounted()) GTEST_SKIP() << "cannot mount a small file system here: " << disk.error();
    earlier_files();
    const auto before = snapshot();

    const auto result = write_config({{"host", host_key + " new"}}, many_known_hosts());
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), os_error(std::errc::no_space_on_device));
    EXPECT_EQ(snapshot(), before);
}

TEST(SshFileRules, HostAliases) {
    // Aliases of 1 to 64 ASCII letters, digits, dots, underscores or dashes are accepted,
    // including a trailing dash and an all-digit name.
    for (const std::string& alias : std::vector<std::string>{"a", "web-1.example_2", std::string(64, 'Z'), "0", "a-"})
        EXPECT_TRUE(vault_desktop::is_valid_host_alias(alias)) << alias;
    // A leading dash, a space, a slash, a non-ASCII letter, a tab and a semicolon are refused; the
    // 3-byte string with an embedded NUL checks that the whole length is examined.
    for (const std::string& alias : std::vector<std::string>{"", std::string(65, 'a'), "-a", "a b", "a/b", "é", "a\tb",
                                                             "a;b", std::string("a\0b", 3)})
        EXPECT_FALSE(vault_desktop::is_valid_host_alias(alias)) << alias;
}

TEST(SshFileRules, KnownHostsLines) {
    using Lines = std::vector<std::string_view>;
    // Lines split on \r\n and \n are trimmed, including the ideographic space U+3000, and blank
    // lines are dropped.
    EXPECT_EQ(vault_desktop::non_empty_trimmed_lines(" a b c \r\n\r\n\u3000\nd e f"), (Lines{"a b c", "d e f"}));
    EXPECT_EQ(vault_desktop::non_empty_trimmed_lines(""), Lines{});
    // A valid line has three whitespace-separated fields; doubled spaces and U+2003 count as
    // separators, and a comma in the host field is accepted.
    EXPECT_FALSE(vault_desktop::has_invalid_known_hosts_line({"h  ssh-ed25519\u2003AAAA", "h,i t k"}));
    EXPECT_FALSE(vault_desktop::has_invalid_known_hosts_line({}));
    // Two fields, four fields, an @-marker line, an @-prefixed host and a single field each make
    // the list invalid, even next to a valid line.
    for (std::string_view line : {"h t", "h t k c", "@revoked h t k", "@h t k", "h"})
        EXPECT_TRUE(vault_desktop::has_invalid_known_hosts_line({"h t k", line})) << line;
}

TEST(SshFileRules, BrokenUtf8IsFoundAndEachBrokenSequenceReplaced) {
    const std::string fffd = "\xef\xbf\xbd";
    // Ill-formed sequences are replaced per maximal subpart: overlong, surrogate and out-of-range
    // starts give one U+FFFD per byte, while a valid but truncated prefix gives a single one.
    const std::pair<std::string, std::string> cases[] = {
        {"a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", "a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"},  // 1 to 4 bytes
        {"\xc0\xaf", fffd + fffd},                                                           // overlong
        {"\xed\xa0\x80", fffd + fffd + fffd},                                                // a surrogate
        {"\xf4\x90\x80\x80", fffd + fffd + fffd + fffd},                                     // above U+10FFFF
        {"\xe2\x82"
         "a",
         fffd + "a"},  // cut short: one replacement
        {"\xf0\x9f\x98", fffd},
        {"\xff\x80", fffd + fffd},
    };
    for (const auto& [text, repaired] : cases) {
        // A text is valid exactly when repairing leaves it unchanged.
        EXPECT_EQ(support::is_valid_utf8(text), text == repaired) << text;
        EXPECT_EQ(support::to_valid_utf8(text), repaired) << text;
    }
}

TEST(SshFileRules, TemporaryNamesReplaceTheExtension) {
    const std::pair<const char*, const char*> cases[] = {
        {"/h/.ssh/pemvitra_config", "/h/.ssh/pemvitra_config.pemvitra-tmp"},
        {"/h/.ssh/config", "/h/.ssh/config.pemvitra-tmp"},
        {"/h/.pemvitra/keys/web.example.pub", "/h/.pemvitra/keys/web.example.pemvitra-tmp"},
        {"/h/.hidden", "/h/.hidden.pemvitra-tmp"},
        {"/h/a.b/known_hosts", "/h/a.b/known_hosts.pemvitra-tmp"},
    };
    for (const auto& [path, temporary] : cases) EXPECT_EQ(vault_desktop::temporary_path(path), temporary);
}

}  // namespace
