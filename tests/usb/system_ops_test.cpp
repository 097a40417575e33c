/*
 * Checks the file operations under the USB code, on a real temporary directory and on the fake
 * system. The real tree shows what the kernel does with links, pipes, directories and closed
 * descriptors. The fake supplies what is hard to provoke for real, a read or close that fails. The
 * attribute read is tested on both: it opens, checks the type, reads up to a limit and closes, and
 * an error from the close is reported even when the read worked.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "base/error_chain.h"
#include "sim/usb/fake_usb_system.h"
#include "usb/real_system.h"

namespace {

// A real directory, removed with everything in it at the end.
class RealTree : public ::testing::Test {
 public:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "usb-ops-XXXXXX").string();
    // mkdtemp replaces the six X characters in place, so it needs the writable buffer and the path
    // is valid only after the call.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(root); }

  std::string path(const std::string& name) const { return root + "/" + name; }
  void write(const std::string& name, const std::string& content) const {
    std::ofstream(path(name), std::ios::binary) << content;
  }

  std::string root;
};

TEST_F(RealTree, ReadProbeFileReadsOnlyBoundedRegularFiles) {
  // With the limit of 16 used below, 16 bytes is the longest content accepted and 17 the shortest
  // refused.
  write("exact", std::string(16, 'x'));
  write("over", std::string(17, 'x'));
  write("short", "1\n");
  write("empty", "");
  // The target is a readable file of allowed size, so the refusal is due to the link itself.
  ASSERT_EQ(::symlink("exact", path("link").c_str()), 0);
  // Nobody holds the writing end, so an open that blocks would hang the test here.
  ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);
  ASSERT_EQ(::mkdir(path("dir").c_str(), 0700), 0);

  struct Case {
    const char* name;
    std::string want;  // bytes, or the error text
    bool ok;
    // Zero means that the refusal comes from a check and not from a system call, so there is no
    // errno to look for.
    int code = 0;
  };
  const Case cases[] = {
      {"short", "1\n", true},
      {"empty", "", true},
      {"exact", std::string(16, 'x'), true},
      {"over", "sysfs attribute exceeds 16 bytes", false},
      {"link", "open " + path("link") + ": too many levels of symbolic links", false, ELOOP},
      // Opened without blocking, then refused before any read.
      {"fifo", "sysfs attribute is not a regular file", false},
      {"dir", "sysfs attribute is not a regular file", false},
      {"missing", "open " + path("missing") + ": no such file or directory", false, ENOENT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    usb::RealSystem real;
    auto r = real.ReadAttribute(path(c.name), 16);
    if (c.ok) {
      ASSERT_TRUE(r) << r.error().Text();
      EXPECT_EQ(std::string(r->begin(), r->end()), c.want);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().Text(), c.want);
      if (c.code) {
        EXPECT_TRUE(base::ErrorIs(r.error(), c.code));
      }
    }
  }
}

TEST(BoundedRead, JoinsACloseErrorAfterTheResult) {
  sim::FakeUsbSystem sys;
  sys.writeFile("/sys/a/short", "12");
  sys.writeFile("/sys/a/long", "12345");
  sys.failOp(sim::Op::Close, "/sys/a/short", EIO);
  sys.failOp(sim::Op::Close, "/sys/a/long", EIO);
  usb::System& ops = sys;

  // The two bytes fit the limit, so the close error is the only one, and it still turns the read
  // into a failure.
  auto alone = ops.ReadAttribute("/sys/a/short", 4);
  ASSERT_FALSE(alone);
  EXPECT_EQ(alone.error().Text(), "close: input/output error");

  auto both = ops.ReadAttribute("/sys/a/long", 4);
  ASSERT_FALSE(both);
  EXPECT_EQ(both.error().Text(), "sysfs attribute exceeds 4 bytes\nclose: input/output error");
  // Both errors stay separate entries and are not merely merged into one text.
  EXPECT_EQ(both.error().Joined().size(), 2u);

  // The Close failure set above is still in force, so this call meets both, and the read error
  // comes first.
  sys.failOp(sim::Op::Read, "/sys/a/short", EIO);
  auto readFailed = ops.ReadAttribute("/sys/a/short", 4);
  ASSERT_FALSE(readFailed);
  EXPECT_EQ(readFailed.error().Text(), "read: input/output error\nclose: input/output error");
  EXPECT_EQ(sys.openDescriptors(), 0);
}

TEST_F(RealTree, SystemFileOpsReachTheRealFileSystem) {
  ASSERT_EQ(::mkdir(path("b-dir").c_str(), 0700), 0);
  write("c-file", "x");
  ASSERT_EQ(::symlink("b-dir", path("a-link").c_str()), 0);
  usb::RealSystem ops;

  auto entries = ops.ReadDir(root);
  ASSERT_TRUE(entries) << entries.error().Text();
  // The entries come back sorted by name, though they were created in another order. The link is
  // reported as a link and not as a directory, although it leads to one.
  EXPECT_EQ(*entries, (std::vector<usb::DirEntry>{{"a-link", false, S_IFLNK}, {"b-dir", true, S_IFDIR},
                                                  {"c-file", false, S_IFREG}}));

  auto resolved = ops.ResolveLinks(path("a-link"));
  ASSERT_TRUE(resolved) << resolved.error().Text();
  // The temporary directory may itself lie behind a link, so the expected path is resolved too.
  EXPECT_EQ(*resolved, std::filesystem::canonical(path("b-dir")).string());

  auto followed = ops.Stat(path("a-link"));
  ASSERT_TRUE(followed);
  EXPECT_TRUE(S_ISDIR(followed->st_mode));
  auto link = ops.Lstat(path("a-link"));
  ASSERT_TRUE(link);
  EXPECT_TRUE(S_ISLNK(link->st_mode));

  auto fd = ops.Open(path("c-file"), O_RDONLY | O_CLOEXEC);
  ASSERT_TRUE(fd) << fd.error().Text();
  auto opened = ops.Fstat(*fd);
  ASSERT_TRUE(opened);
  EXPECT_TRUE(S_ISREG(opened->st_mode));
  EXPECT_TRUE(ops.Close(*fd));
  // Nothing was opened in between, so the number has not been reused and the second close must
  // fail.
  auto again = ops.Close(*fd);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().Text(), "close: bad file descriptor");

  auto missing = ops.ReadDir(path("none"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Text(), "open " + path("none") + ": no such file or directory");
}

}  // namespace
