// Replacing files in two steps: the new content goes to the disk beside each file first, and only a commit
// renames it into place.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "platform/files.hpp"
#include "support/temp_folder.hpp"

namespace {

namespace fs = std::filesystem;

// Fixture giving each test its own temporary folder, with helpers that address, write, read, stat
// and list the files in it by bare name.
class PreparedFiles : public ::testing::Test {
protected:
    std::string at(const std::string& name) const { return dir_.path() + "/" + name; }
    void write(const std::string& name, const std::string& text) const { std::ofstream(at(name)) << text; }
    std::string read(const std::string& name) const {
        std::ifstream in(at(name));
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
    unsigned mode(const std::string& name) const {
        struct stat info {};
        EXPECT_EQ(::stat(at(name).c_str(), &info), 0) << name;
        // Keeps only the permission bits plus setuid, setgid and sticky, and drops the file-type
        // bits, so a mode such as 0640 compares directly.
        return info.st_mode & 07777;
    }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& entry : fs::directory_iterator(dir_.path())) out.push_back(entry.path().filename().string());
        // Sorted so that tests can index the listing: "config" sorts before any "config.tmp."
        // name, which puts the temporary at index 1.
        std::ranges::sort(out);
        return out;
    }
    platform::PreparedFile prepare(const std::string& name, const std::string& text) const {
        auto prepared = platform::prepare_replacement(at(name), text, at(name + ".tmp"));
        EXPECT_TRUE(prepared) << (prepared ? "" : prepared.error().text);
        return std::move(*prepared);
    }

    test_support::TempDir dir_{"kv-files"};
};

TEST_F(PreparedFiles, AnUncommittedFileLeavesTheTargetAndNoTemporary) {
    write("config", "old\n");
    // Setting the mode first lets the check below show that the prepared temporary takes the
    // target's existing mode.
    fs::permissions(at("config"), fs::perms(0640));
    {
        auto prepared = prepare("config", "new\n");
        EXPECT_EQ(read("config"), "old\n");
        // The new content is whole on the disk already, with the mode it will have.
        const auto listed = names();
        ASSERT_EQ(listed.size(), 2u);
        ASSERT_TRUE(listed[1].starts_with("config.tmp.")) << listed[1];
        EXPECT_EQ(read(listed[1]), "new\n");
        EXPECT_EQ(mode(listed[1]), 0640u);
    }
    // Leaving the block destroys the uncommitted PreparedFile, which removes its temporary and
    // leaves the target unchanged.
    EXPECT_EQ(names(), std::vector<std::string>{"config"});
    EXPECT_EQ(read("config"), "old\n");

    auto discarded = prepare("config", "newer\n");
    discarded.discard();
    EXPECT_EQ(names(), std::vector<std::string>{"config"});
    EXPECT_EQ(read("config"), "old\n");
}

TEST_F(PreparedFiles, CommitsFollowTheOrderGivenAndTheLaterOfTwoForOneFileWins) {
    write("a", "old a");
    // Moved as the list grows: a moved-from file must not take the temporary with it.
    std::vector<platform::PreparedFile> files;
    // "a" is prepared twice, so committing in list order puts "3" in it last. "c" did not exist
    // before and gets empty content.
    for (const auto& [name, text] : {std::pair{"a", "1"}, {"b", "2"}, {"a", "3"}, {"c", ""}})
        files.push_back(prepare(name, text));
    ASSERT_TRUE(platform::commit_in_order(files));
    EXPECT_EQ(read("a"), "3");
    EXPECT_EQ(read("b"), "2");
    EXPECT_EQ(read("c"), "");
    // "b" had no earlier file, so its mode is not copied from anything.
    EXPECT_EQ(mode("b"), 0600u);
    EXPECT_EQ(names(), (std::vector<std::string>{"a", "b", "c"}));
}

TEST_F(PreparedFiles, AFailedRenameKeepsTheFilesBeforeItAndRemovesTheRest) {
    for (const char* name : {"first", "second", "third"}) write(name, "old");
    std::vector<platform::PreparedFile> files;
    for (const char* name : {"first", "second", "third"}) files.push_back(prepare(name, "new"));
    // Something else takes the second file's place after its content was prepared.
    fs::remove(at("second"));
    fs::create_directories(at("second/inside"));

    const auto committed = platform::commit_in_order(files);
    ASSERT_FALSE(committed);
    EXPECT_EQ(committed.error().text,
              platform::display_text(std::make_error_code(std::errc::is_a_directory)) + ": " + at("second"));
    // "first" was renamed before the failure and stays replaced. Committing stops at "second", and
    // the temporary for "third" is removed unrenamed, so no temporaries are listed.
    EXPECT_EQ(read("first"), "new");
    EXPECT_TRUE(fs::is_directory(at("second/inside")));
    EXPECT_EQ(read("third"), "old");
    EXPECT_EQ(names(), (std::vector<std::string>{"first", "second", "third"}));
}

}  // namespace
