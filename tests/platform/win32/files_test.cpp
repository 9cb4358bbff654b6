// Files, folders and programs on Windows: the separator, listing, reading with a cap, making folders, the
// replacing rename (in one step or two), and starting a program by name.
#include "platform/files.hpp"
#include "platform/program.hpp"
#include "process.hpp"
#include "win32_test.hpp"

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <thread>

namespace {

namespace fs = std::filesystem;
using agent_test::read_text_file;
using agent_test::write_text_file;

int code_of(const platform::SystemError& error) { return error.code.value(); }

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
    EXPECT_EQ(platform::join_path(R"(C:\Users\kim)", ".ssh"), R"(C:\Users\kim\.ssh)");
    EXPECT_EQ(platform::join_path(R"(C:\Users\kim\)", ".ssh"), R"(C:\Users\kim\.ssh)");
    EXPECT_EQ(platform::join_path(platform::join_path(R"(C:\Users\kim)", ".pemvitra"), "keys"),
              R"(C:\Users\kim\.pemvitra\keys)");
    EXPECT_EQ(platform::file_name_of(R"(C:\Users\kim\.ssh\id_ed25519.pub)"), "id_ed25519.pub");
    EXPECT_EQ(platform::file_name_of("C:/Users/kim/config"), "config");
    EXPECT_EQ(platform::file_name_of("config"), "config");
}

TEST_F(FilesTest, ListingGivesKindsSizesAndFullPaths) {
    write_text_file(at("id_ed25519"), "abc");
    write_text_file(at("鑰匙"), "");
    fs::create_directory(fs::u8path(at("folder")));
    auto listed = platform::list_folder(dir_.path());
    ASSERT_TRUE(listed) << listed.error().text;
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
    write_text_file(at("exact"), std::string(65536, 'k'));
    write_text_file(at("over"), std::string(65537, 'k'));
    auto exact = platform::read_file(at("exact"), 65536);
    ASSERT_TRUE(exact);
    EXPECT_EQ(exact->size(), 65536u);
    auto over = platform::read_file(at("over"), 65536);
    ASSERT_FALSE(over);
    EXPECT_EQ(code_of(over.error()), ERROR_FILE_TOO_LARGE);

    fs::create_directory(fs::u8path(at("folder")));
    EXPECT_FALSE(platform::read_file(at("folder"), 65536));
    auto missing = platform::read_file(at("nothing"), 65536);
    ASSERT_FALSE(missing);
    EXPECT_EQ(code_of(missing.error()), ERROR_FILE_NOT_FOUND);
}

TEST_F(FilesTest, FoldersAreMadeWithTheirParents) {
    const std::string deep = platform::join_path(at(".pemvitra"), "keys");
    ASSERT_TRUE(platform::create_folders(deep));
    EXPECT_EQ(kind_at(deep), platform::FileKind::folder);
    EXPECT_TRUE(platform::create_folders(deep)) << "already there";

    write_text_file(at("file"), "x");
    auto blocked = platform::create_folders(platform::join_path(at("file"), "below"));
    EXPECT_FALSE(blocked);
}

TEST_F(FilesTest, ReplacingRenamesAWholeFileOverTheTarget) {
    const std::string target = at("config");
    ASSERT_TRUE(platform::replace_file(target, "first\n", at("config.pemvitra-tmp")));
    EXPECT_EQ(read_text_file(target), "first\n");
    ASSERT_TRUE(platform::replace_file(target, "second", at("config.pemvitra-tmp")));
    EXPECT_EQ(read_text_file(target), "second");
    ASSERT_TRUE(platform::replace_file(target, "", at("config.pemvitra-tmp")));
    EXPECT_EQ(read_text_file(target), "");
    auto listed = platform::list_folder(dir_.path());
    ASSERT_TRUE(listed);
    EXPECT_EQ(listed->size(), 1u) << "no temporary file is left";

    // A folder where the file should go: nothing is replaced, and nothing is left behind.
    fs::create_directory(fs::u8path(at("taken")));
    auto refused = platform::replace_file(at("taken"), "x", at("taken.pemvitra-tmp"));
    ASSERT_FALSE(refused);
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

// Copies the recording stand-in into `folder` under `name`.
void stand_in(const std::string& folder, const std::string& name) {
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
    explicit PathOverride(const std::string& folder) {
        wchar_t saved[32768];
        const DWORD n = GetEnvironmentVariableW(L"PATH", saved, 32768);
        saved_.assign(saved, n);
        SetEnvironmentVariableW(L"PATH", fs::u8path(folder).wstring().c_str());
    }
    ~PathOverride() { SetEnvironmentVariableW(L"PATH", saved_.c_str()); }

private:
    std::wstring saved_;
};

TEST_F(FilesTest, ProgramsAreFoundOnThePathAndGetTheirArgumentsUnchanged) {
    stand_in(dir_.path(), "recorder.exe");
    PathOverride path(dir_.path());
    const std::vector<std::string> arguments{
        "ssh", "my-host", "", "two words", R"(quote " inside)", R"(C:\folder\)", R"(back\\slash")", "保險箱"};
    ASSERT_TRUE(platform::start_program("recorder", arguments));
    std::string expected;
    for (const auto& a : arguments) expected += a + "\n";
    EXPECT_EQ(wait_for_record(at("recorder.exe.ran")), expected);

    auto missing = platform::start_program("no-such-program", arguments);
    ASSERT_FALSE(missing);
    EXPECT_EQ(code_of(missing.error()), ERROR_FILE_NOT_FOUND);
}

TEST_F(FilesTest, TheCurrentFolderIsNotSearched) {
    stand_in(dir_.path(), "planted.exe");
    wchar_t saved[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, saved);
    ASSERT_TRUE(SetCurrentDirectoryW(fs::u8path(dir_.path()).wstring().c_str()));
    auto started = platform::start_program("planted", {});
    SetCurrentDirectoryW(saved);
    EXPECT_FALSE(started);
}

}  // namespace
