// Files, folders and programs on Windows: the separator, listing, reading with a cap, making folders, the
// replacing rename (in one step or two), and starting a program by name.
#include "platform/files.hpp"
#include "platform/program.hpp"
#include "platform/win32/symbolic_link.hpp"
#include "process.hpp"
#include "win32_test.hpp"

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <thread>

namespace {

namespace fs = std::filesystem;
using agent_test::read_text_file;
using agent_test::write_text_file;

// Gives the raw Windows error number, so tests can compare it with ERROR_* constants.
int code_of(const platform::SystemError& error) { return error.code.value(); }

// Turns file_kind's error into nullopt, so a kind can be compared with EXPECT_EQ directly.
std::optional<platform::FileKind> kind_at(const std::string& path) {
    auto kind = platform::file_kind(path);
    return kind ? std::optional(*kind) : std::nullopt;
}

class FilesTest : public ::testing::Test {
protected:
    std::string at(const std::string& name) const { return platform::join_path(dir_.path(), name); }
    agent_test::TempDir dir_;
};

TEST(Paths, PiecesAreJoinedWithABackslash) {
    // A trailing backslash on the folder is not doubled.
    EXPECT_EQ(platform::join_path(R"(C:\Users\kim)", ".ssh"), R"(C:\Users\kim\.ssh)");
    EXPECT_EQ(platform::join_path(R"(C:\Users\kim\)", ".ssh"), R"(C:\Users\kim\.ssh)");
    EXPECT_EQ(platform::join_path(platform::join_path(R"(C:\Users\kim)", ".pemvitra"), "keys"),
              R"(C:\Users\kim\.pemvitra\keys)");
    EXPECT_EQ(platform::file_name_of(R"(C:\Users\kim\.ssh\id_ed25519.pub)"), "id_ed25519.pub");
    // Forward slashes also split the name, and a bare name comes back as it is.
    EXPECT_EQ(platform::file_name_of("C:/Users/kim/config"), "config");
    EXPECT_EQ(platform::file_name_of("config"), "config");
}

TEST_F(FilesTest, ListingGivesKindsSizesAndFullPaths) {
    write_text_file(at("id_ed25519"), "abc");
    // A non-ASCII name checks that listing turns wide names back into UTF-8.
    write_text_file(at("鑰匙"), "");
    fs::create_directory(fs::u8path(at("folder")));
    auto listed = platform::list_folder(dir_.path());
    ASSERT_TRUE(listed) << listed.error().text;
    // Listing order is not relied on. After sorting, the name's UTF-8 bytes compare above ASCII
    // letters, so it comes last.
    std::sort(listed->begin(), listed->end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    ASSERT_EQ(listed->size(), 3u);
    EXPECT_EQ((*listed)[0].name, "folder");
    EXPECT_EQ((*listed)[0].kind, platform::FileKind::folder);
    EXPECT_EQ((*listed)[1].name, "id_ed25519");
    EXPECT_EQ((*listed)[1].path, dir_.path() + R"(\id_ed25519)");
    EXPECT_EQ((*listed)[1].kind, platform::FileKind::regular);
    EXPECT_EQ((*listed)[1].size, 3u);
    EXPECT_EQ((*listed)[2].name, "鑰匙");

    auto missing = platform::list_folder(at("nothing"));
    ASSERT_FALSE(missing);
    // A missing folder may be reported with either code, so both are accepted.
    EXPECT_TRUE(code_of(missing.error()) == ERROR_PATH_NOT_FOUND || code_of(missing.error()) == ERROR_FILE_NOT_FOUND)
        << missing.error().text;
}

TEST_F(FilesTest, KindsOfWhatIsThere) {
    write_text_file(at("file"), "x");
    fs::create_directory(fs::u8path(at("folder")));
    EXPECT_EQ(kind_at(at("file")), platform::FileKind::regular);
    EXPECT_EQ(kind_at(at("folder")), platform::FileKind::folder);
    auto missing = platform::file_kind(at("nothing"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(code_of(missing.error()), ERROR_FILE_NOT_FOUND);
}

TEST_F(FilesTest, ReadingHoldsToTheCap) {
    // 65536 bytes is exactly the cap and must be read whole. One byte more is refused with
    // ERROR_FILE_TOO_LARGE and is not cut short.
    write_text_file(at("exact"), std::string(65536, 'k'));
    write_text_file(at("over"), std::string(65537, 'k'));
    auto exact = platform::read_file(at("exact"), 65536);
    ASSERT_TRUE(exact);
    EXPECT_EQ(exact->size(), 65536u);
    auto over = platform::read_file(at("over"), 65536);
    ASSERT_FALSE(over);
    EXPECT_EQ(code_of(over.error()), ERROR_FILE_TOO_LARGE);

    fs::create_directory(fs::u8path(at("folder")));
    // A folder cannot be read as a file. Only the failure is checked here, not its code.
    EXPECT_FALSE(platform::read_file(at("folder"), 65536));
    auto missing = platform::read_file(at("nothing"), 65536);
    ASSERT_FALSE(missing);
    EXPECT_EQ(code_of(missing.error()), ERROR_FILE_NOT_FOUND);
}

TEST_F(FilesTest, FoldersAreMadeWithTheirParents) {
    const std::string deep = platform::join_path(at(".pemvitra"), "keys");
    ASSERT_TRUE(platform::create_folders(deep));
    EXPECT_EQ(kind_at(deep), platform::FileKind::folder);
    // Asking for folders that already exist counts as success.
    EXPECT_TRUE(platform::create_folders(deep)) << "already there";

    write_text_file(at("file"), "x");
    // A regular file standing where a parent folder should be makes creation fail.
    auto blocked = platform::create_folders(platform::join_path(at("file"), "below"));
    EXPECT_FALSE(blocked);
}

TEST_F(FilesTest, ReplacingRenamesAWholeFileOverTheTarget) {
    const std::string target = at("config");
    // The same temporary name is used on every call, so each call must leave no temporary behind
    // for the next one.
    ASSERT_TRUE(platform::replace_file(target, "first\n", at("config.pemvitra-tmp")));
    EXPECT_EQ(read_text_file(target), "first\n");
    ASSERT_TRUE(platform::replace_file(target, "second", at("config.pemvitra-tmp")));
    EXPECT_EQ(read_text_file(target), "second");
    // Empty content still replaces the file and leaves it empty.
    ASSERT_TRUE(platform::replace_file(target, "", at("config.pemvitra-tmp")));
    EXPECT_EQ(read_text_file(target), "");
    auto listed = platform::list_folder(dir_.path());
    ASSERT_TRUE(listed);
    EXPECT_EQ(listed->size(), 1u) << "no temporary file is left";

    // A folder where the file should go: nothing is replaced, and nothing is left behind.
    fs::create_directory(fs::u8path(at("taken")));
    auto refused = platform::replace_file(at("taken"), "x", at("taken.pemvitra-tmp"));
    ASSERT_FALSE(refused);
    // Renaming over a folder is refused with ERROR_ACCESS_DENIED. The listing of only config and
    // taken shows that the temporary was removed.
    EXPECT_EQ(code_of(refused.error()), ERROR_ACCESS_DENIED);
    EXPECT_EQ(kind_at(at("taken")), platform::FileKind::folder);
    listed = platform::list_folder(dir_.path());
    ASSERT_TRUE(listed);
    EXPECT_EQ(listed->size(), 2u);
}

TEST_F(FilesTest, PreparedFilesChangeNothingUntilCommittedInOrder) {
    const std::string target = at("config");
    write_text_file(target, "old\n");
    {
        auto prepared = platform::prepare_replacement(target, "new\n", at("config.pemvitra-tmp"));
        ASSERT_TRUE(prepared) << prepared.error().text;
        EXPECT_EQ(read_text_file(target), "old\n");
    }
    EXPECT_EQ(read_text_file(target), "old\n");
    auto listed = platform::list_folder(dir_.path());
    ASSERT_TRUE(listed);
    EXPECT_EQ(listed->size(), 1u) << "an uncommitted file leaves no temporary file";

    // The second file's place is taken by a folder once its content is ready: the first stays replaced,
    // the third is not.
    write_text_file(at("third"), "old");
    std::vector<platform::PreparedFile> files;
    for (const char* name : {"first", "second", "third"}) {
        auto prepared = platform::prepare_replacement(at(name), "new", at(std::string(name) + ".pemvitra-tmp"));
        ASSERT_TRUE(prepared) << prepared.error().text;
        files.push_back(std::move(*prepared));
    }
    // The folder appears after "second" was prepared, so its rename is the one that fails.
    fs::create_directory(fs::u8path(at("second")));
    const auto committed = platform::commit_in_order(files);
    ASSERT_FALSE(committed);
    EXPECT_EQ(code_of(committed.error()), ERROR_ACCESS_DENIED);
    EXPECT_TRUE(committed.error().text.ends_with(": " + at("second"))) << committed.error().text;
    EXPECT_EQ(read_text_file(at("first")), "new");
    EXPECT_EQ(kind_at(at("second")), platform::FileKind::folder);
    EXPECT_EQ(read_text_file(at("third")), "old");
    listed = platform::list_folder(dir_.path());
    ASSERT_TRUE(listed);
    EXPECT_EQ(listed->size(), 4u) << "config, first, second and third, and no temporary file";
}

TEST_F(FilesTest, AReadOnlyFileIsRefusedBeforeAnythingIsWritten) {
    const std::string target = at("known_hosts");
    write_text_file(target, "old\n");
    // The read-only attribute is set only around the call. It is cleared before any assertion that
    // could end the test early, so the file is never left read-only.
    ASSERT_TRUE(SetFileAttributesW(fs::u8path(target).c_str(), FILE_ATTRIBUTE_READONLY));
    auto prepared = platform::prepare_replacement(target, "new\n", at("known_hosts.pemvitra-tmp"));
    SetFileAttributesW(fs::u8path(target).c_str(), FILE_ATTRIBUTE_NORMAL);
    ASSERT_FALSE(prepared);
    // The refusal happens at preparation time, and the message ends with the target's path.
    EXPECT_EQ(code_of(prepared.error()), ERROR_ACCESS_DENIED);
    EXPECT_TRUE(prepared.error().text.ends_with(": " + target)) << prepared.error().text;
    EXPECT_EQ(read_text_file(target), "old\n");
    auto listed = platform::list_folder(dir_.path());
    ASSERT_TRUE(listed);
    EXPECT_EQ(listed->size(), 1u) << "no temporary file is left";
}

// As on Linux: writing to a link whose target does not exist yet makes that target, and the link stays.
TEST_F(FilesTest, ALinkWhoseTargetIsMissingIsWrittenThrough) {
    fs::create_directory(fs::u8path(at("real")));
    const struct {
        const char* link;
        std::string target;  // as the link stores it
        std::string made;    // where the file ends up
    } cases[] = {
        {"absolute", at(R"(real\absolute-config)"), at(R"(real\absolute-config)")},
        {"relative", R"(real\relative-config)", at(R"(real\relative-config)")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.link);
        const std::string link = at(c.link);
        // Wine 8 answers success and makes nothing; Windows may want developer mode or the right to make links.
        if (!CreateSymbolicLinkW(fs::u8path(link).c_str(), fs::u8path(c.target).c_str(),
                                 SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) ||
            GetFileAttributesW(fs::u8path(link).c_str()) == INVALID_FILE_ATTRIBUTES)
            GTEST_SKIP() << "this system makes no symbolic links (error " << GetLastError() << ")";
        // resolve_links gives where the link points even though nothing exists there yet. Its
        // folder must be "real" and its name must be the target's name.
        auto resolved = platform::resolve_links(link);
        ASSERT_TRUE(resolved) << resolved.error().text;
        EXPECT_TRUE(fs::equivalent(fs::u8path(at("real")), fs::u8path(*resolved).parent_path())) << *resolved;
        EXPECT_EQ(fs::u8path(*resolved).filename(), fs::u8path(c.made).filename()) << *resolved;
        // The write goes to the resolved path and not to the link, so the rename makes the file at
        // the target and leaves the link itself in place.
        ASSERT_TRUE(platform::replace_file(*resolved, "written\n", *resolved + ".pemvitra-tmp"));
        EXPECT_EQ(read_text_file(c.made), "written\n");
        // Reading through the link reaches the newly made file.
        EXPECT_EQ(read_text_file(link), "written\n");
        EXPECT_TRUE(GetFileAttributesW(fs::u8path(link).c_str()) & FILE_ATTRIBUTE_REPARSE_POINT) << "still a link";
    }
}

// Symbolic link reparse data as FSCTL_GET_REPARSE_POINT gives it: the header, then the substitute and print
// names. Read here without a link, which wine cannot make.
std::vector<unsigned char> link_data(ULONG tag, const std::wstring& substitute, ULONG flags) {
    // The print name is fixed; only the substitute name differs from case to case.
    const std::wstring print = L"shown";
    const auto substitute_bytes = static_cast<USHORT>(substitute.size() * sizeof(wchar_t));
    const auto print_bytes = static_cast<USHORT>(print.size() * sizeof(wchar_t));
    const auto data_length = static_cast<USHORT>(12 + substitute_bytes + print_bytes);
    // The data's length, a reserved field, then each name's offset and length.
    const USHORT fields[] = {data_length, 0, 0, substitute_bytes, substitute_bytes, print_bytes};
    std::vector<unsigned char> data(4 + sizeof fields + 4 + substitute_bytes + print_bytes);
    std::memcpy(data.data(), &tag, 4);
    std::memcpy(data.data() + 4, fields, sizeof fields);
    std::memcpy(data.data() + 4 + sizeof fields, &flags, 4);
    // The name buffer starts at byte 20: 4 bytes of tag, 12 of fields and 4 of flags.
    std::memcpy(data.data() + 20, substitute.data(), substitute_bytes);
    std::memcpy(data.data() + 20 + substitute_bytes, print.data(), print_bytes);
    return data;
}

TEST(SymbolicLinkTarget, AbsoluteRelativeAndBrokenData) {
    const std::wstring link = LR"(C:\Users\kim\.ssh\config)";
    const struct {
        std::wstring substitute;
        ULONG flags;
        std::wstring expected;
    } cases[] = {
        {LR"(\??\D:\dotfiles\ssh-config)", 0, LR"(D:\dotfiles\ssh-config)"},
        {LR"(\??\UNC\server\share\config)", 0, LR"(\\server\share\config)"},
        {LR"(\??\Volume{0c4d1e2f-1111-2222-3333-444455556666}\config)", 0,
         LR"(\\?\Volume{0c4d1e2f-1111-2222-3333-444455556666}\config)"},
        {LR"(..\dotfiles\config)", SYMLINK_FLAG_RELATIVE, LR"(C:\Users\kim\.ssh\..\dotfiles\config)"},
        {LR"(\dotfiles\config)", SYMLINK_FLAG_RELATIVE, LR"(C:\dotfiles\config)"},
    };
    for (const auto& c : cases) {
        const auto data = link_data(IO_REPARSE_TAG_SYMLINK, c.substitute, c.flags);
        auto target = platform::win32::symbolic_link_target(link, data);
        ASSERT_TRUE(target) << target.error().text;
        EXPECT_EQ(*target, c.expected);
    }

    // A junction's tag is refused with ERROR_FILE_NOT_FOUND and is not read as a link.
    auto junction = platform::win32::symbolic_link_target(link, link_data(IO_REPARSE_TAG_MOUNT_POINT, L"x", 0));
    ASSERT_FALSE(junction);
    EXPECT_EQ(code_of(junction.error()), ERROR_FILE_NOT_FOUND);
    auto data = link_data(IO_REPARSE_TAG_SYMLINK, LR"(\??\D:\x)", 0);
    // Size 0 lacks even the tag. Size 19 ends inside the flags. Size 22 holds the fixed part but
    // only one wide character of the 16-byte substitute name. Each gives
    // ERROR_INVALID_REPARSE_DATA.
    for (const std::size_t size : {std::size_t{0}, std::size_t{19}, std::size_t{22}}) {
        auto cut = platform::win32::symbolic_link_target(link, std::span(data).first(size));
        ASSERT_FALSE(cut) << size;
        EXPECT_EQ(code_of(cut.error()), ERROR_INVALID_REPARSE_DATA) << size;
    }
}

// Copies the recording stand-in into `folder` under `name`.
void stand_in(const std::string& folder, const std::string& name) {
    // Overwriting lets the same name be planted again.
    fs::copy_file(fs::u8path(win32_test::sibling_program("record_args.exe")), fs::u8path(folder) / name,
                  fs::copy_options::overwrite_existing);
}

std::string wait_for_record(const std::string& path) {
    for (int i = 0; i < 400 && !fs::exists(fs::u8path(path)); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    return read_text_file(path);
}

// PATH set to one folder of the test's for as long as the object lives.
class PathOverride {
public:
    // 32768 wide characters is the largest an environment variable can be, so one buffer holds any
    // PATH.
    explicit PathOverride(const std::string& folder) {
        wchar_t saved[32768];
        const DWORD n = GetEnvironmentVariableW(L"PATH", saved, 32768);
        saved_.assign(saved, n);
        // Only the test folder is on PATH, so a program that is found must be the planted one.
        SetEnvironmentVariableW(L"PATH", fs::u8path(folder).wstring().c_str());
    }
    // PATH is restored when the object leaves scope, even if an assertion ends the test early.
    ~PathOverride() { SetEnvironmentVariableW(L"PATH", saved_.c_str()); }

private:
    std::wstring saved_;
};

TEST_F(FilesTest, ProgramsAreFoundOnThePathAndGetTheirArgumentsUnchanged) {
    stand_in(dir_.path(), "recorder.exe");
    PathOverride path(dir_.path());
    const std::vector<std::string> arguments{
        "ssh", "my-host", "", "two words", R"(quote " inside)", R"(C:\folder\)", R"(back\\slash")", "保險箱"};
    // The name is given without ".exe", so the search must add the executable extension.
    ASSERT_TRUE(platform::start_program("recorder", arguments));
    std::string expected;
    for (const auto& a : arguments) expected += a + "\n";
    EXPECT_EQ(wait_for_record(at("recorder.exe.ran")), expected);

    auto missing = platform::start_program("no-such-program", arguments);
    ASSERT_FALSE(missing);
    // A name found nowhere on PATH gives ERROR_FILE_NOT_FOUND.
    EXPECT_EQ(code_of(missing.error()), ERROR_FILE_NOT_FOUND);
}

TEST_F(FilesTest, TheCurrentFolderIsNotSearched) {
    stand_in(dir_.path(), "planted.exe");
    wchar_t saved[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, saved);
    // The planted program sits only in the current folder. Starting it must still fail, which
    // shows the current folder is not searched. The previous folder is restored before the
    // assertion.
    ASSERT_TRUE(SetCurrentDirectoryW(fs::u8path(dir_.path()).wstring().c_str()));
    auto started = platform::start_program("planted", {});
    SetCurrentDirectoryW(saved);
    EXPECT_FALSE(started);
}

}  // namespace
