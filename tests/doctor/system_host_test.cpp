// The real host over files of a scratch directory: what it answers, and
// that no file it is pointed at can stall it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "doctor/host.h"

namespace doctor {
namespace {

namespace fs = std::filesystem;

// Gives each test a new directory and a real host. gtest builds a fixture object per test, so
// nothing carries over from one to the next.
class SystemHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // An array and not a pointer to a literal, because mkdtemp writes the final name over the X
    // characters.
    char dir[] = "/tmp/tessapad-host-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    root_ = dir;
  }
  void TearDown() override { fs::remove_all(root_); }
  std::string at(const std::string& name) const { return (root_ / name).string(); }
  // The stream is a temporary, closed at the end of the statement, so the text is in the file
  // before the host reads it.
  void write(const std::string& name, const std::string& text) { std::ofstream(at(name)) << text; }

  fs::path root_;
  std::unique_ptr<Host> host_ = SystemHost();
};

TEST_F(SystemHostTest, ReadsFilesDirectoriesAndLinks) {
  write("b.rules", "SUBSYSTEM==\"hidraw\"\n");
  write("a.rules", "0123456789");
  fs::create_symlink("a.rules", at("link"));
  base::Result<std::vector<std::string>> names = host_->ListDirectory(root_.string());
  ASSERT_TRUE(names) << names.error().Text();
  // The names come back sorted, although b.rules was written first, and without the entries "."
  // and "..".
  EXPECT_EQ(*names, (std::vector<std::string>{"a.rules", "b.rules", "link"}));

  // The second argument is a limit on the bytes read. A longer file is cut to it and does not
  // count as a failure.
  base::Result<std::string> text = host_->ReadFile(at("a.rules"), 4);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "0123");
  base::Result<std::string> whole = host_->ReadFile(at("link"), 100);
  ASSERT_TRUE(whole);
  EXPECT_EQ(*whole, "0123456789");
  base::Result<std::string> target = host_->ReadLink(at("link"));
  ASSERT_TRUE(target);
  // The link's own text, neither resolved nor made absolute.
  EXPECT_EQ(*target, "a.rules");

  base::Result<FileInfo> info = host_->Stat(at("link"));
  ASSERT_TRUE(info);
  EXPECT_TRUE(S_ISREG(info->Mode));
  // Ten bytes is the size of a.rules, so Stat follows the link; the link itself would be 7, the
  // length of its target's name.
  EXPECT_EQ(info->Size, 10);
  EXPECT_EQ(info->UID, getuid());
}

TEST_F(SystemHostTest, FailuresNameTheOperationAndThePath) {
  base::Result<FileInfo> gone = host_->Stat(at("gone"));
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().Text(), "stat " + at("gone") + ": no such file or directory");
  // The system's error number is kept beside the text, so a caller can tell a missing file from a
  // refused one without parsing words.
  EXPECT_EQ(gone.error().SysCode(), ENOENT);
  base::Result<std::vector<std::string>> listed = host_->ListDirectory(at("gone"));
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error().Text(), "list " + at("gone") + ": no such file or directory");
  base::Result<> access = host_->Access(at("gone"), R_OK | W_OK);
  ASSERT_FALSE(access);
  EXPECT_EQ(access.error().SysCode(), ENOENT);
}

TEST_F(SystemHostTest, AccessIsTheRealUsersAndAFileWithoutAnAccessListHasNone) {
  write("mine", "x");
  ASSERT_EQ(chmod(at("mine").c_str(), 0600), 0);
  EXPECT_TRUE(host_->Access(at("mine"), R_OK | W_OK));
  base::Result<base::Bytes> list = host_->AccessList(at("mine"));
  ASSERT_TRUE(list) << list.error().Text();
  // Having no access list is a normal answer, an empty one, and not an error.
  EXPECT_TRUE(list->empty());
  ASSERT_EQ(chmod(at("mine").c_str(), 0400), 0);
  // Root may write to a file whatever its mode, so the refusal can be checked only for other
  // users.
  if (getuid() != 0) {
    base::Result<> denied = host_->Access(at("mine"), R_OK | W_OK);
    ASSERT_FALSE(denied);
    EXPECT_EQ(denied.error().SysCode(), EACCES);
  }
  EXPECT_EQ(host_->RealIdentity().UID, getuid());
  EXPECT_EQ(host_->RealIdentity().GID, getgid());
  EXPECT_FALSE(host_->UserName(getuid()).empty());
}

// A FIFO where a record was expected answers at once, with nothing.
TEST_F(SystemHostTest, AFifoDoesNotStallARead) {
  // Nobody opens the other end, and an ordinary open for reading would wait for a writer without
  // end. The test expects success with empty text, the same as for an empty file.
  ASSERT_EQ(mkfifo(at("2.ref").c_str(), 0600), 0);
  base::Result<std::string> text = host_->ReadFile(at("2.ref"), 1024);
  ASSERT_TRUE(text) << text.error().Text();
  EXPECT_EQ(*text, "");
}

// Loads the machine's real libcurl, so the library has to be installed where the tests run. Which
// CA path it reports depends on how it was built, so one of the two is enough.
TEST_F(SystemHostTest, LoadsTheDownloadsHTTPSClient) {
  base::Result<HTTPSClient> client = host_->LoadHTTPSClient();
  ASSERT_TRUE(client) << client.error().Text();
  EXPECT_EQ(client->Library, "libcurl.so.4");
  EXPECT_FALSE(client->CAFile.empty() && client->CADirectory.empty());
}

}  // namespace
}  // namespace doctor
