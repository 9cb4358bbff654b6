/*
 * Lists candidate private keys in the user's .ssh folder for the page, writes the generated SSH
 * configuration with its public key files and known hosts, and opens a terminal for a host alias.
 * places derives every path from the profile folder. A write first validates every input and the
 * user's configuration, then stages each new file beside its target and commits them in order, so
 * a refused call leaves the files as they were. Key text read into plain strings is wiped once it
 * has been copied.
 */
#include "vault_desktop/ssh_files.hpp"

#include <algorithm>
#include <array>
#include <limits>

#include "platform/files.hpp"
#include "platform/profile_folder.hpp"
#include "platform/program.hpp"
#include "platform/terminal.hpp"
#include "sshkey/openssh_container.hpp"
#include "support/text.hpp"
#include "support/wipe.hpp"

namespace vault_desktop {
namespace {

constexpr std::string_view text_no_home = "找不到家目錄";
constexpr std::string_view text_bad_alias_prefix = "連線名稱「";
constexpr std::string_view text_bad_alias_suffix = "」只能有英數字與 . _ -";
constexpr std::string_view text_bad_known_hosts = "主機金鑰格式不正確";
constexpr std::string_view text_bad_terminal_alias = "連線名稱只能有英數字與 . _ -";
constexpr std::string_view text_no_terminal_prefix = "打不開終端機：";

// The second line is the Include of the generated configuration. config_has_vault_include looks
// for such a line, so this header is put in front of the user's configuration at most once.
constexpr std::string_view header =
    "# Kivlomar保險箱的 SSH 主機（自動產生的檔案，這一行請保留在最上面）\nInclude ~/.ssh/pemvitra_config\n\n";

// 64 KiB. Both the size reported by the listing and the read itself are held to this cap.
constexpr std::size_t max_key_file_size = 65536;
// These are matched as prefixes, so names such as known_hosts.old or config.bak are skipped too.
constexpr std::array<std::string_view, 5> skipped_prefixes{"known_hosts", "config", "authorized_keys", "environment",
                                                           "pemvitra_config"};

using Failure = support::unexpected<std::string>;

Failure failure(std::string_view text) { return Failure(std::string(text)); }
Failure failure(const platform::SystemError& error) { return Failure(error.text); }

struct Places {
    std::string ssh;
    std::string vault_config;
    std::string user_config;
    std::string vault;
    std::string keys;
    std::string known_hosts;
};

// Fails only when no profile folder is found. The paths are joined, not checked, so none of them
// need exist yet.
SshResult<Places> places() {
    auto home = platform::profile_folder();
    if (!home) return failure(text_no_home);
    Places p;
    p.ssh = platform::join_path(*home, ".ssh");
    p.vault_config = platform::join_path(p.ssh, "pemvitra_config");
    p.user_config = platform::join_path(p.ssh, "config");
    p.vault = platform::join_path(*home, ".pemvitra");
    p.keys = platform::join_path(p.vault, "keys");
    p.known_hosts = platform::join_path(p.vault, "known_hosts");
    return p;
}

// Split after each line feed, a carriage return before it dropped; a last line without one counts.
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const auto end = text.find('\n');
        auto line = text.substr(0, end);
        // "a\r\nb" gives "a" and "b". "a\n" gives just "a", with no empty line after it, and an
        // empty text gives no lines at all.
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
    }
    return lines;
}

// Counts runs of non-white characters, so "host  ssh-ed25519 AAAA" has 3. leading_white_space
// gives the length of the leading white run, so a whole run is skipped in one step.
std::size_t field_count(std::string_view line) {
    std::size_t count = 0;
    bool in_field = false;
    while (!line.empty()) {
        if (const auto space = support::leading_white_space(line)) {
            in_field = false;
            line.remove_prefix(space);
            continue;
        }
        if (!in_field) ++count;
        in_field = true;
        line.remove_prefix(1);
    }
    return count;
}

bool skipped_name(std::string_view name) {
    // Names ending in .pub and hidden names are never offered as private keys.
    if ((name.size() >= 4 && name.ends_with(".pub")) || name.starts_with('.')) return true;
    return std::ranges::any_of(skipped_prefixes, [&](std::string_view prefix) { return name.starts_with(prefix); });
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// The text of a file, when it can be read whole and is UTF-8. The cap holds for a .pub file too: a public
// key line is a few kilobytes, and a stray large file is not read into memory for the page.
std::optional<std::string> utf8_file(const std::string& path) {
    // Any read failure gives nothing, just like text that is not UTF-8. The invalid text is wiped
    // before it is dropped.
    auto content = platform::read_file(path, max_key_file_size);
    if (!content) return std::nullopt;
    if (!support::is_valid_utf8(*content)) {
        support::wipe(*content);
        return std::nullopt;
    }
    return std::move(*content);
}

std::optional<SshDirEntry> key_entry(const platform::FolderEntry& found) {
    // Only regular files are considered, and the size from the listing is checked first, so a file
    // over the cap is not read.
    if (found.kind != platform::FileKind::regular) return std::nullopt;
    std::string name = support::to_valid_utf8(found.name);
    if (skipped_name(name) || found.size > max_key_file_size) return std::nullopt;
    auto text = utf8_file(found.path);
    if (!text) return std::nullopt;
    SshDirEntry entry{std::move(name), support::SecretString(*text), std::nullopt, false};
    // The marker is searched for in the plain copy before that copy is wiped. After that,
    // entry.private_key keeps the text.
    const bool looks_like_key = contains(*text, "PRIVATE KEY-----");
    support::wipe(*text);
    if (!looks_like_key) return std::nullopt;

    const auto key_text = entry.private_key.view();
    auto container = sshkey::read_openssh_container(support::trim_white_space(key_text));
    // When the text parses as an OpenSSH container, the container's own flag decides. Otherwise
    // the key counts as encrypted when its text contains ENCRYPTED, as a traditional encrypted PEM
    // header does.
    entry.encrypted = container ? container->encrypted() : contains(key_text, "ENCRYPTED");
    // A readable .pub file beside the key takes precedence over the public line stored in the
    // container.
    if (auto public_text = utf8_file(found.path + ".pub")) {
        entry.public_key = std::string(support::trim_white_space(*public_text));
    } else if (container) {
        // The comment inside the container is whatever bytes its maker put there.
        auto line = container->public_key_line();
        if (!line.empty()) entry.public_key = support::to_valid_utf8(line);
    }
    return entry;
}

// Every line gets a line feed, so two lines give "l1\nl2\n" and no lines give the empty text.
std::string known_hosts_file(const std::vector<std::string_view>& lines) {
    std::string out;
    for (auto line : lines) {
        out.append(line);
        out += '\n';
    }
    return out;
}

// The user's configuration as it stands, or why it cannot be had; a missing file is the empty text.
support::expected<std::string, platform::SystemError> user_config_text(const std::string& path) {
    // There is no size cap here, unlike for key files, because the whole text is written back
    // under the header.
    auto text = platform::read_file(path, std::numeric_limits<std::size_t>::max());
    if (!text) {
        // A missing configuration counts as empty, so the header alone becomes the new file. Any
        // other error, or text that is not UTF-8, is returned as a failure.
        if (text.error().code == std::errc::no_such_file_or_directory) return std::string();
        return support::unexpected(std::move(text).error());
    }
    if (!support::is_valid_utf8(*text))
        return support::unexpected(platform::system_error(std::make_error_code(std::errc::illegal_byte_sequence)));
    return std::move(*text);
}

// The new content of a file, ready beside the file that a link at the path ends at.
support::expected<platform::PreparedFile, platform::SystemError> stage_file(const std::string& path,
                                                                            std::string_view bytes) {
    // Replacing the link's target rather than the path itself leaves a linked file still a link.
    auto target = KV_TRY(platform::resolve_links(path));
    return platform::prepare_replacement(target, bytes, temporary_path(target));
}

// Every file is on the disk beside its target before the first one is renamed into place, so that a
// write that fails (a full disk, a folder that takes no new file) leaves all of them as they were.
support::expected<bool, platform::SystemError> write_files(const Places& where, std::string_view config,
                                                           const std::vector<PublicKeyFile>& public_keys,
                                                           const std::string& known_hosts) {
    std::vector<platform::PreparedFile> staged;
    // Each folder is made just before the first file staged into it: .ssh for the generated
    // configuration, then the vault folder and its keys folder.
    KV_TRY(ensure_dir(where.ssh));
    staged.push_back(KV_TRY(stage_file(where.vault_config, config)));
    KV_TRY(ensure_dir(where.vault));
    KV_TRY(ensure_dir(where.keys));
    for (const auto& key : public_keys) {
        const auto lines = lines_of(key.public_key);
        // Only the first line of each public key text is kept, trimmed and ended with a line feed.
        // An empty text gives a file that holds only a line feed.
        std::string line(lines.empty() ? std::string_view{} : support::trim_white_space(lines.front()));
        line += '\n';
        // write_ssh_config has already checked the alias, so it has no path separator and the file
        // stays inside the keys folder.
        staged.push_back(KV_TRY(stage_file(platform::join_path(where.keys, key.alias + ".pub"), line)));
    }
    staged.push_back(KV_TRY(stage_file(where.known_hosts, known_hosts)));
    // Read again, so that the text put back is the file as it stands just before the replace.
    auto user_config = KV_TRY(user_config_text(where.user_config));
    // The header is added only when no Include of the generated configuration is found, so later
    // writes leave the user's configuration as it is.
    const bool include_added = !config_has_vault_include(user_config);
    if (include_added) staged.push_back(KV_TRY(stage_file(where.user_config, ssh_config_header() + user_config)));
    // Nothing is renamed into place until every file has been staged.
    KV_TRY(platform::commit_in_order(staged));
    return include_added;
}

}  // namespace

// The alias must be 1 to 64 characters of ASCII letters, digits, '.', '_' or '-', and must not
// start with '-'. For example, "my-host.1" passes, while "-p" and "a b" do not.
bool is_valid_host_alias(std::string_view alias) {
    if (alias.empty() || alias.size() > 64 || alias.front() == '-') return false;
    return std::ranges::all_of(alias, [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
               c == '-';
    });
}

// Cuts the file name at its last dot and appends the temporary suffix. So "/x/id.pub" becomes
// "/x/id" plus the suffix, "a.b.c" keeps "a.b", and ".bashrc", whose only dot leads, keeps its
// whole name.
std::string temporary_path(std::string_view path) {
    const auto name = platform::file_name_of(path);
    const auto dot = name.find_last_of('.');
    std::string_view kept = path;
    if (dot != std::string_view::npos && dot != 0) kept = path.substr(0, path.size() - name.size() + dot);
    return std::string(kept) + ".pemvitra-tmp";
}

// Stages and commits a single file. write_files calls stage_file directly instead, so that it can
// commit many files together.
support::expected<void, platform::SystemError> write_file_atomic(const std::string& path, std::string_view bytes) {
    auto staged = KV_TRY(stage_file(path, bytes));
    return staged.commit();
}

support::expected<void, platform::SystemError> ensure_dir(const std::string& path) {
    // Any existing entry, of any kind and not only a folder, is taken as present.
    if (platform::file_kind(path)) return {};
    return platform::create_folders(path);
}

// Blank and white-only lines are dropped. The views point into the given text, which must outlive
// them.
std::vector<std::string_view> non_empty_trimmed_lines(std::string_view text) {
    std::vector<std::string_view> out;
    for (auto line : lines_of(text)) {
        line = support::trim_white_space(line);
        if (!line.empty()) out.push_back(line);
    }
    return out;
}

bool has_invalid_known_hosts_line(const std::vector<std::string_view>& lines) {
    // Each line must have exactly three fields, host, key type and key, and marker lines starting
    // with @ are refused. For example, "host ssh-ed25519 AAAA" passes, but the same line with a
    // trailing comment does not.
    return std::ranges::any_of(lines,
                               [](std::string_view line) { return line.starts_with('@') || field_count(line) != 3; });
}

bool config_has_vault_include(std::string_view text) {
    return std::ranges::any_of(lines_of(text), [](std::string_view line) {
        line = support::trim_white_space(line);
        // Matches a trimmed line whose first seven characters spell include in any letter case and
        // which contains the generated configuration's file name anywhere. A commented-out line
        // starting with # never matches.
        if (line.size() < 7) return false;
        constexpr std::string_view keyword = "include";
        for (std::size_t i = 0; i < keyword.size(); ++i) {
            char c = line[i];
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            if (c != keyword[i]) return false;
        }
        return contains(line, "pemvitra_config");
    });
}

std::string ssh_config_header() { return std::string(header); }

// A missing home folder fails the call, but an .ssh folder that cannot be listed gives an empty
// list instead of an error.
SshResult<std::vector<SshDirEntry>> read_ssh_dir() {
    auto where = KV_TRY(places());
    std::vector<SshDirEntry> entries;
    auto listing = platform::list_folder(where.ssh);
    if (!listing) return entries;
    for (const auto& found : *listing)
        if (auto entry = key_entry(found)) entries.push_back(std::move(*entry));
    // The entries are sorted by file name.
    std::ranges::stable_sort(entries, {}, &SshDirEntry::file);
    return entries;
}

SshResult<SshConfigWriteResult> write_ssh_config(std::string_view config, const std::vector<PublicKeyFile>& public_keys,
                                                 std::string_view known_hosts) {
    auto where = KV_TRY(places());

    // Everything that can refuse the call is settled before the first write, so a refused call leaves
    // every file as it was.
    for (const auto& key : public_keys)
        if (!is_valid_host_alias(key.alias))
            return Failure(std::string(text_bad_alias_prefix) + key.alias + std::string(text_bad_alias_suffix));
    // Known hosts lines are trimmed and blank ones dropped before both the check and the write, so
    // the file gets one line per host key.
    const auto host_lines = non_empty_trimmed_lines(known_hosts);
    if (has_invalid_known_hosts_line(host_lines)) return failure(text_bad_known_hosts);
    // A configuration that cannot be read whole is never rewritten (its text would be lost), and the call
    // fails before anything else is written.
    if (auto user_config = user_config_text(where.user_config); !user_config) return failure(user_config.error());

    auto include_added = write_files(where, config, public_keys, known_hosts_file(host_lines));
    if (!include_added) return failure(include_added.error());
    return SshConfigWriteResult{support::to_valid_utf8(where.vault_config), *include_added};
}

SshResult<void> open_terminal(std::string_view alias) {
    if (!is_valid_host_alias(alias)) return failure(text_bad_terminal_alias);
    // The first program is tried, then the fallback. When both fail, only the fallback's error
    // text is reported.
    const auto [first, fallback] = platform::terminal_programs(alias);
    if (platform::start_program(first.program, first.arguments)) return {};
    auto second = platform::start_program(fallback.program, fallback.arguments);
    if (second) return {};
    return Failure(std::string(text_no_terminal_prefix) + second.error().text);
}

}  // namespace vault_desktop
