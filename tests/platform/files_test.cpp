/*
 * Runs the file helpers on real files, links, pipes and sockets in a fresh temporary folder for
 * each test that touches the disk. Publishing, claiming and removing are judged by their answer
 * and by what is left in the folder afterwards. Opening is judged by the held size, by the content
 * that read_from takes from the descriptor, or by the exact error text.
 */
#include "platform/files.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "support/temp_folder.h"
#include "support/file_contents.h"

namespace vantro::platform {
namespace {

using vantro::testing::file_contents;

using testing::TempFolder;
namespace fs = std::filesystem;

// Both calls answer on two levels: the result holds a value unless the call failed, and the bool
// inside tells whether the name was free. A taken name is therefore an ordinary false, and the
// temporary file stays in place to be published under another name, as happens below with "free".
TEST(FilesTest, PublishAndClaimNeverTakeATakenName) {
    TempFolder folder;
    std::ofstream(folder / "taken") << "first";
    std::ofstream(folder / "temp") << "second";
    auto published = publish_new_file(folder / "temp", folder / "taken");
    ASSERT_TRUE(published);
    EXPECT_FALSE(*published);
    EXPECT_EQ(file_contents(folder / "taken"), "first");
    EXPECT_TRUE(fs::exists(folder / "temp"));

    published = publish_new_file(folder / "temp", folder / "free");
    ASSERT_TRUE(published);
    EXPECT_TRUE(*published);
    EXPECT_EQ(file_contents(folder / "free"), "second");
    EXPECT_FALSE(fs::exists(folder / "temp"));

    // Creating a file through this link would make "nowhere". The check at the end of the test
    // shows that the claim did not follow it.
    fs::create_symlink(folder / "nowhere", folder / "dangling");
    auto claimed = claim_new_file(folder / "dangling");
    ASSERT_TRUE(claimed);
    EXPECT_FALSE(*claimed) << "a dangling link is a taken name";
    claimed = claim_new_file(folder / "new");
    ASSERT_TRUE(claimed);
    EXPECT_TRUE(*claimed);
    EXPECT_FALSE(fs::exists(folder / "nowhere"));
}

TEST(FilesTest, RemoveTouchesRegularFilesOnly) {
    TempFolder folder;
    std::ofstream(folder / "file") << "x";
    fs::create_directory(folder / "dir");
    std::ofstream(folder / "target") << "y";
    // The link leads to a regular file, so following it would remove "target". Both the link and
    // its target have to survive.
    fs::create_symlink(folder / "target", folder / "link");
    EXPECT_TRUE(remove_regular_file(folder / "file"));
    EXPECT_FALSE(remove_regular_file(folder / "dir"));
    EXPECT_FALSE(remove_regular_file(folder / "link"));
    EXPECT_FALSE(remove_regular_file(folder / "missing"));
    EXPECT_TRUE(fs::exists(folder / "dir"));
    EXPECT_TRUE(fs::exists(folder / "target"));
    EXPECT_TRUE(fs::is_symlink(folder / "link"));
}

// The new name is hidden by a leading dot, carries the whole old name and ends in the old
// extension once more, so a program that goes by the extension still sees .mov.
TEST(FilesTest, TempSiblingKeepsTheExtensionLast) {
    auto temp = temp_sibling("/some/folder/clip.final.mov");
    ASSERT_TRUE(temp);
    EXPECT_EQ(temp->parent_path(), "/some/folder");
    EXPECT_EQ(temp->extension(), ".mov");
    EXPECT_TRUE(temp->filename().string().starts_with(".clip.final.mov."));
}

// The descriptor's whole content from its start, as a sender reads it.
std::string read_from(const OpenedFile& file) {
    std::string bytes;
    char buffer[8192];
    for (;;) {
        // The offset is the number of bytes collected so far, so the descriptor's own position
        // neither matters nor moves. End of file (0) and an error (-1) both end the loop; a failed
        // read shows up as content that is too short.
        const ssize_t count = ::pread(file.fd.get(), buffer, sizeof buffer, static_cast<off_t>(bytes.size()));
        if (count <= 0) return bytes;
        bytes.append(buffer, static_cast<std::size_t>(count));
    }
}

// Only a regular file opens; anything else fails at once with a text of its
// own, and nothing that could block (a FIFO without a writer) or never end
// (a device) is waited on.
TEST(FilesTest, OpenRegularFileTakesOnlyRegularFiles) {
    TempFolder folder;
    // 12 + 10000 bytes are more than the 8192-byte buffer of read_from, so the content takes a
    // second read of 1820 bytes.
    const std::string content = "photo bytes " + std::string(10000, 'p');
    std::ofstream(folder / "photo.png", std::ios::binary) << content;
    fs::create_directory(folder / "folder");
    ASSERT_EQ(::mkfifo((folder / "pipe").c_str(), 0600), 0);
    fs::create_symlink(folder / "pipe", folder / "link-to-pipe");
    fs::create_symlink(folder / "photo.png", folder / "link-to-photo");

    // A listening socket has a name in the folder too.
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socket_path = (folder / "socket").string();
    // Strictly less, because the copy below also takes the terminating NUL and sun_path has a
    // fixed size.
    ASSERT_LT(socket_path.size(), sizeof address.sun_path);
    std::memcpy(address.sun_path, socket_path.c_str(), socket_path.size() + 1);
    // Binding is what creates the socket's entry in the folder.
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

    struct Case {
        fs::path path;
        const char* failure;  // none: opens
    };
    // Links are judged by what they lead to: the one to the photo opens, the one to the pipe is
    // refused like the pipe. An empty path fails with the same text as a missing file.
    const Case cases[] = {
        {folder / "photo.png", nullptr},
        {folder / "link-to-photo", nullptr},
        {folder / "missing.png", "No such file or directory (os error 2)"},
        {folder / "folder", "Is a directory (os error 21)"},
        {folder / "pipe", "not a regular file"},
        {folder / "link-to-pipe", "not a regular file"},
        {folder / "socket", "not a regular file"},
        {"/dev/zero", "not a regular file"},
        {"/dev/null", "not a regular file"},
        {"", "No such file or directory (os error 2)"},
    };
    for (const auto& c : cases) {
        auto opened = open_regular_file(c.path);
        if (c.failure == nullptr) {
            ASSERT_TRUE(opened) << c.path << ": " << opened.message();
            EXPECT_EQ((*opened)->size, content.size()) << c.path;
            EXPECT_EQ(read_from(**opened), content) << c.path;
            // Without this flag a program started by exec would inherit the open file.
            EXPECT_TRUE(::fcntl((*opened)->fd.get(), F_GETFD) & FD_CLOEXEC) << c.path;
        } else {
            ASSERT_FALSE(opened) << c.path;
            EXPECT_EQ(opened.message(), c.failure) << c.path;
        }
    }
    ::close(listener);
}

TEST(FilesTest, OpenRegularFileFailsForAFileItMayNotRead) {
    if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
    TempFolder folder;
    std::ofstream(folder / "secret.png") << "x";
    // With no permission bit set even the owner is refused. The file can still be deleted, since
    // that depends on the permissions of its folder.
    fs::permissions(folder / "secret.png", fs::perms::none);
    auto opened = open_regular_file(folder / "secret.png");
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.message(), "Permission denied (os error 13)");
}

// What is sent is the file that was checked: a name that changes hands
// afterwards does not change the content, nor the size held.
TEST(FilesTest, AnOpenedFileKeepsItsContentWhenItsNameIsReplaced) {
    TempFolder folder;
    std::ofstream(folder / "photo.png") << "the checked one";
    auto opened = open_regular_file(folder / "photo.png");
    ASSERT_TRUE(opened) << opened.message();
    std::ofstream(folder / "other.png") << "another file, longer than the first";
    // The rename moves the name to another file, while the open descriptor keeps the first one
    // alive. The lengths differ, 15 bytes against 35, so a size looked up again by name would be
    // noticed.
    fs::rename(folder / "other.png", folder / "photo.png");
    EXPECT_EQ((*opened)->size, std::string("the checked one").size());
    EXPECT_EQ(read_from(**opened), "the checked one");
}

}  // namespace
}  // namespace vantro::platform
