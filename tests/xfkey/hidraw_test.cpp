/*
 * Drives the transport for 65-byte output reports and the checks that tie an open descriptor to
 * the selected pad. The transport tests give it one end of a socket pair or a pipe instead of a
 * device, so the peer end shows what was written, how a deadline ends a wait and which descriptors
 * remain. The transport closes the descriptor it is given, so these tests close just the other
 * end. The validation tests put a pad in a simulated tree, discover it, alter its node or links
 * before or after the open, and compare the exact error text.
 */
#include "xfkey/hidraw.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstring>
#include <thread>

#include "base/error_chain.h"
#include "base/hex.h"
#include "sim/models/xfkey_pad.h"
#include "sim/xfkey/tree.h"
#include "usb/real_system.h"
#include "xfkey/query.h"

namespace {

using namespace std::chrono_literals;
using xfkey::Clock;

// The descriptor is passed to the transport separately; the path given here is what appears in
// error texts such as "read /dev/hidraw3: ...".
xfkey::Candidate nodeAt(std::string path) {
  xfkey::Candidate c;
  c.PhysicalPath = "1-2";
  c.VendorNode.Path = std::move(path);
  return c;
}

// Byte 0 stays 0 as the report number, so the 64 bytes of the request itself start at index 1 and
// the whole report is 65 bytes.
std::array<std::uint8_t, 65> output(std::uint8_t command) {
  std::array<std::uint8_t, 65> out{};
  out[1] = 0xaf;
  out[2] = command;
  return out;
}

// The descriptors of this process that are ends of the given pipe. Counting
// only these keeps the check blind to descriptors a runtime (the sanitizers')
// opens for itself.
int pipeEnds(const std::string& pipeName) {
  int n = 0;
  // The directory stream holds a descriptor of its own while the loop runs, but its link names a
  // directory, so it cannot match the pipe name.
  DIR* dir = ::opendir("/proc/self/fd");
  while (const dirent* e = ::readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    char target[64] = {};
    std::string link = std::string("/proc/self/fd/") + e->d_name;
    // readlink does not terminate its result. Reading at most 63 bytes into a zeroed 64-byte array
    // leaves the terminator that the comparison needs.
    if (::readlink(link.c_str(), target, sizeof target - 1) > 0 && pipeName == target) ++n;
  }
  ::closedir(dir);
  return n;
}

// Builds the text that Linux shows as the link target of a pipe descriptor. Both ends share one
// inode, so one name matches read ends, write ends and duplicates alike.
std::string pipeName(int fd) {
  struct stat st {};
  ::fstat(fd, &st);
  return "pipe:[" + std::to_string(st.st_ino) + "]";
}

// Only the requests the driver sends may reach the node; anything else is
// refused before a descriptor is duplicated.
TEST(HidrawTransportTest, WritesOnlyKnownRequests) {
  // A SEQPACKET socket keeps message boundaries, so one recv returns one whole report, and a
  // report written in two pieces would show up as a short one.
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, pair), 0);
  xfkey::hidrawTransport transport(usb::Real(), pair[0], nodeAt("/dev/hidraw3"));
  struct Case {
    const char* name;
    std::vector<std::uint8_t> buffer;
    bool sent;
  };
  // The defaults make a valid request, so each refused case differs from an accepted one in a
  // single property. Buffers of two bytes or fewer are left zeroed, because indexes 0 to 2 would
  // not all exist.
  auto with = [](std::uint8_t command, std::size_t size = 65, std::uint8_t lead = 0, std::uint8_t magic = 0xaf) {
    std::vector<std::uint8_t> b(size, 0);
    if (size > 2) {
      b[0] = lead;
      b[1] = magic;
      b[2] = command;
    }
    return b;
  };
  // The accepted commands are 01, 02, 04, 06, 07 and 08. Their neighbours 03 and 05 are refused,
  // so the check is a list of values and not a range. Sizes 64 and 66 bracket the one accepted
  // length.
  const std::vector<Case> cases = {
      {"identity", with(0x01), true},     {"write chunk", with(0x02), true},  {"commit", with(0x04), true},
      {"settings 06", with(0x06), true},  {"settings 07", with(0x07), true},  {"settings 08", with(0x08), true},
      {"command 03", with(0x03), false},  {"command 05", with(0x05), false},  {"command 00", with(0x00), false},
      {"command ff", with(0xff), false},  {"64 bytes", with(0x01, 64), false}, {"66 bytes", with(0x01, 66), false},
      {"report number 1", with(0x01, 65, 1), false}, {"no AF", with(0x01, 65, 0, 0xae), false},
      {"empty", {}, false},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    auto queue = transport.StartWrite(tc.buffer, Clock::now() + 1s);
    std::array<std::uint8_t, 128> got{};
    if (!tc.sent) {
      // The refusal comes from StartWrite itself, so there is no queue to wait on.
      ASSERT_FALSE(queue.has_value());
      EXPECT_EQ(queue.error().Text(), "refused output report: not a known 65-byte AF request");
      // MSG_DONTWAIT makes an empty socket return -1 at once; a blocking recv would hang here in
      // the case that passes.
      EXPECT_LT(::recv(pair[1], got.data(), got.size(), MSG_DONTWAIT), 0);
      continue;
    }
    ASSERT_TRUE(queue.has_value()) << queue.error().Text();
    auto result = (*queue)->waitUntil(Clock::now() + 1s);
    // Two results are nested: the outer one tells whether the write finished before the deadline,
    // the inner one carries the byte count and error of the write.
    ASSERT_TRUE(result.has_value());
    EXPECT_FALSE(result->err.has_value());
    EXPECT_EQ(result->value, 65u);
    ASSERT_EQ(::recv(pair[1], got.data(), got.size(), 0), 65);
    EXPECT_TRUE(std::equal(tc.buffer.begin(), tc.buffer.end(), got.begin()));
  }
  ::close(pair[1]);
}

// A select set covers descriptors 0 to 1023, so 1024 is the first that does not fit. Waiting to
// read must refuse it, while waiting to write and writing must still work.
TEST(HidrawTransportTest, DescriptorPastTheSelectBoundWritesButNeverWaitsToRead) {
  rlimit limit;
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
  // The soft limit is one more than the highest usable descriptor, so it must be at least 1025
  // before dup2 can create descriptor 1024. The change is made on a copy, which keeps the old
  // limit for the restore at the end.
  if (limit.rlim_cur <= 1024) {
    rlimit raised = limit;
    raised.rlim_cur = std::max<rlim_t>(2048, limit.rlim_cur);
    // The hard limit is raised only when it is below 2048. That needs privilege, so a failure
    // skips the test instead of failing it.
    if (raised.rlim_max < raised.rlim_cur) raised.rlim_max = raised.rlim_cur;
    if (::setrlimit(RLIMIT_NOFILE, &raised) != 0) GTEST_SKIP() << "cannot raise RLIMIT_NOFILE";
  }
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, pair), 0);
  ASSERT_EQ(::dup2(pair[0], 1024), 1024);
  ::close(pair[0]);
  {
    // The inner scope makes the destructor run before the check that descriptor 1024 is closed.
    xfkey::hidrawTransport transport(usb::Real(), 1024, nodeAt("/dev/hidraw3"));
    ASSERT_EQ(::send(pair[1], "x", 1, 0), 1);  // readable, and still refused
    auto waited = transport.Wait(false, Clock::now() + 1s);
    ASSERT_FALSE(waited.has_value());
    EXPECT_EQ(waited.error().Text(), "fd exceeds select bound");
    // The bound applies to the read direction alone: the same descriptor passes when the wait is
    // for writing.
    EXPECT_TRUE(transport.Wait(true, Clock::now() + 1s).has_value());

    auto queue = transport.StartWrite(output(0x01), Clock::now() + 1s);
    ASSERT_TRUE(queue.has_value()) << queue.error().Text();
    auto result = (*queue)->waitUntil(Clock::now() + 1s);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->value, 65u);
  }
  EXPECT_EQ(::fcntl(1024, F_GETFD), -1) << "the transport closes its descriptor";
  ::close(pair[1]);
  ::setrlimit(RLIMIT_NOFILE, &limit);
}

TEST(HidrawTransportTest, WaitForReadHonoursTheDeadline) {
  int pair[2];
  // Non-blocking mode matters for the last Read: with the socket empty it has to return an error
  // at once instead of hanging the test.
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK, 0, pair), 0);
  xfkey::hidrawTransport transport(usb::Real(), pair[0], nodeAt("/dev/hidraw3"));

  // A deadline 1 ms in the past must fail with the same timeout error as one that runs out during
  // the wait.
  auto passed = transport.Wait(false, Clock::now() - 1ms);
  ASSERT_FALSE(passed.has_value());
  EXPECT_EQ(passed.error().Text(), "i/o timeout");
  EXPECT_EQ(passed.error().SysCode(), ETIMEDOUT);
  EXPECT_FALSE(transport.Wait(true, Clock::now() - 1ms).has_value()) << "a passed deadline stops writes too";

  auto start = Clock::now();
  auto silent = transport.Wait(false, start + 50ms);
  ASSERT_FALSE(silent.has_value());
  EXPECT_EQ(silent.error().Text(), "i/o timeout");
  // The lower bound shows that the wait used its full time. There is no upper bound here, so a
  // loaded machine does not fail the test.
  EXPECT_GE(Clock::now() - start, 50ms);

  ASSERT_EQ(::send(pair[1], "ab", 2, 0), 2);
  EXPECT_TRUE(transport.Wait(false, Clock::now() + 1s).has_value());
  std::array<std::uint8_t, 65> buffer{};
  auto n = transport.Read(buffer);
  ASSERT_TRUE(n.has_value());
  // Read reports the length that arrived, here 2 in a buffer of 65; it does not wait for a full
  // report.
  EXPECT_EQ(*n, 2u);

  auto empty = transport.Read(buffer);
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error().Text(), "read /dev/hidraw3: resource temporarily unavailable");
  ::close(pair[1]);
}

// A node that validates, so that an exchange reaches its write.
class trustedPipe : public xfkey::hidrawTransport {
 public:
  using hidrawTransport::hidrawTransport;
  // An exchange validates before it writes, and a pipe is not the character device that the real
  // checks require, so without this override the blocked write would never start.
  base::Result<> Validate() override { return {}; }
};

// Fills a pipe so that the report write blocks, lets the exchange run into its deadline, then
// follows the write task's duplicate descriptor until it is closed. The caller must return on time
// even though the write itself cannot be cancelled.
TEST(HidrawTransportTest, BlockedWriteTimesOutWhileItsTaskLivesOn) {
  int pipeFds[2];
  ASSERT_EQ(::pipe2(pipeFds, O_NONBLOCK), 0);
  char chunk[4096] = {};
  std::size_t filled = 0;
  // A pipe write of 4096 bytes is atomic on Linux, so it fails as soon as fewer bytes are free.
  // The second round of single bytes takes up whatever room is left, and the pipe is then
  // completely full.
  for (std::size_t size : {sizeof chunk, std::size_t{1}}) {
    for (ssize_t n; (n = ::write(pipeFds[1], chunk, size)) > 0;) filled += static_cast<std::size_t>(n);
  }
  // Status flags belong to the open file description, so clearing O_NONBLOCK here also makes the
  // transport's duplicate of this descriptor block.
  ASSERT_EQ(::fcntl(pipeFds[1], F_SETFL, 0), 0);  // the writer now blocks, as a stuck node does
  const std::string pipe = pipeName(pipeFds[0]);
  ASSERT_EQ(pipeEnds(pipe), 2);

  auto transport = std::make_unique<trustedPipe>(usb::Real(), pipeFds[1], nodeAt("/dev/hidraw3"));
  // These are the 64 bytes without the report number; the exchange sends 65, which is why the
  // drain at the end expects 65 more than the filler.
  std::array<std::uint8_t, 64> request{0xaf, 0x01};
  auto start = Clock::now();
  auto [reply, err] = xfkey::exchange(*transport, 2000ms, request);
  auto took = Clock::now() - start;
  ASSERT_TRUE(err.has_value());
  EXPECT_EQ(err->Text(), "i/o timeout");
  EXPECT_TRUE(base::ErrorIs(*err, ETIMEDOUT));
  EXPECT_TRUE(reply.empty());
  EXPECT_GE(took, 2000ms);
  // The upper bound shows that the caller does not wait for the blocked write to end.
  EXPECT_LT(took, 2500ms);
  // The three are the read end, the transport's write end and the duplicate.
  EXPECT_EQ(pipeEnds(pipe), 3) << "the write task still holds its duplicate";

  // After this the duplicate is the last write end, so end of file can arrive only once the write
  // task closes it.
  ASSERT_TRUE(transport->Close().has_value());
  transport.reset();
  // Draining lets the write land; the end of file then shows that the task
  // closed the last write end, its duplicate.
  ASSERT_EQ(::fcntl(pipeFds[0], F_SETFL, 0), 0);
  std::size_t drained = 0;
  for (;;) {
    pollfd p{pipeFds[0], POLLIN, 0};
    // poll reports a hang-up even when only POLLIN is requested, so it returns 1 for end of file
    // as well as for data. The 2000 ms limit keeps the blocking read from hanging if the duplicate
    // stays open.
    ASSERT_EQ(::poll(&p, 1, 2000), 1) << "no end of file: the duplicate was not closed";
    ssize_t n = ::read(pipeFds[0], chunk, sizeof chunk);
    ASSERT_GE(n, 0);
    if (n == 0) break;
    drained += static_cast<std::size_t>(n);
  }
  // If the pipe took 65536 bytes of filler, 65601 must come out: the filler and one complete
  // report.
  EXPECT_EQ(drained, filled + 65) << "the report was written whole";
  ::close(pipeFds[0]);
  EXPECT_EQ(pipeEnds(pipe), 0) << "both pipe ends closed, nothing left behind";
}

TEST(HidrawChecksTest, IoctlVerdicts) {
  struct InfoCase {
    hidraw_devinfo info;
    bool ok;
  };
  // The vendor field is a signed 16-bit number, so 0xaf88 is stored as -20600. The check has to
  // compare it as 16 bits; a plain comparison with the positive constant would refuse the real
  // pad.
  const std::vector<InfoCase> infos = {
      {{3, static_cast<__s16>(0xaf88), 0x6688}, true},
      {{5, static_cast<__s16>(0xaf88), 0x6688}, false},  // bluetooth
      {{3, static_cast<__s16>(0xaf89), 0x6688}, false},
      {{3, static_cast<__s16>(0xaf88), 0x6689}, false},
  };
  for (const InfoCase& tc : infos) {
    SCOPED_TRACE(testing::Message() << tc.info.bustype << " " << tc.info.vendor << " " << tc.info.product);
    auto verdict = xfkey::checkRawInfo(tc.info);
    EXPECT_EQ(verdict.has_value(), tc.ok);
    if (!tc.ok) {
      EXPECT_EQ(verdict.error().Text(), "opened HID identity differs");
    }
  }

  EXPECT_TRUE(xfkey::checkDescriptorSize(34).has_value());
  // The size must be exactly 34; one less, one more, zero and a negative number are all refused.
  for (int size : {0, 33, 35, -1}) {
    SCOPED_TRACE(size);
    auto verdict = xfkey::checkDescriptorSize(size);
    ASSERT_FALSE(verdict.has_value());
    EXPECT_EQ(verdict.error().Text(), "opened report descriptor length differs");
  }

  auto pinned = base::HexDecode(xfkey::pinnedReportDescriptors[3]).value();
  // The kernel structure carries a 4096-byte value array, so it is placed on the heap.
  auto descriptor = std::make_unique<hidraw_report_descriptor>();
  descriptor->size = 34;
  std::copy(pinned.begin(), pinned.end(), descriptor->value);
  EXPECT_TRUE(xfkey::checkDescriptor(*descriptor, 34).has_value());
  // The bytes are still the pinned ones, so the size field alone must cause the refusal.
  descriptor->size = 33;  // the kernel gave back less
  EXPECT_EQ(xfkey::checkDescriptor(*descriptor, 34).error().Text(), "opened report descriptor differs");
  descriptor->size = 34;
  // With the size back at 34, one flipped bit is the only difference, which shows that the
  // contents are compared too.
  descriptor->value[20] ^= 0x01;
  EXPECT_EQ(xfkey::checkDescriptor(*descriptor, 34).error().Text(), "opened report descriptor differs");
}

// Validation against pads in the simulated system, whose node is made a
// regular file or a character device that answers no hidraw ioctl (as the
// null device does).
class ValidateTest : public ::testing::Test {
 protected:
  // Uses EXPECT because ASSERT cannot be used in a function that returns a value. The empty
  // candidate lets the test run on to a failed comparison instead of reading an empty list.
  xfkey::Candidate discovered() {
    auto list = xfkey::discover(tree.system(), tree.sysfsRoot(), tree.devRoot());
    EXPECT_TRUE(list.has_value() && list->size() == 1);
    return list && !list->empty() ? list->front() : xfkey::Candidate{};
  }
  // Returns the error of a refused open. An open that succeeds yields the text "opened", so the
  // caller's comparison fails as well. The descriptor count before and after shows whether the
  // refusal leaked one.
  base::Error openFails(const xfkey::Candidate& candidate) {
    int before = tree.system().openDescriptors();
    auto opened = xfkey::openTarget(tree.system(), tree.roots(), candidate);
    EXPECT_EQ(tree.system().openDescriptors(), before) << "a refused node is closed again";
    EXPECT_FALSE(opened.has_value());
    return opened ? base::Error("opened") : opened.error();
  }

  sim::XfkeyTree tree;
  sim::XfkeyPad pad;
};

// The pad's node as a character device of the null device's numbers, with
// its sysfs link to the vendor interface.
void nullDeviceNode(sim::XfkeyTree& t, const std::string& pp) {
  t.remove(t.nodePath(pp));
  t.system().makeCharDevice(t.nodePath(pp), 1, 3);
  // The link is looked up by device number, so 1:3 must lead to interface 3 of the pad. With it in
  // place the node passes the file checks, and the ioctl is what fails.
  t.system().makeLink(std::string(xfkey::kDevCharRoot) + "/1:3", t.hidPath(pp, 3) + "/hidraw/" + t.nodeName(pp));
}

TEST_F(ValidateTest, PlainFileIsNotACharacterDevice) {
  tree.addPad("1-2", pad);
  tree.remove(tree.nodePath("1-2"));
  // The node is replaced before discovery, so the candidate is current and the file type is what
  // is refused.
  tree.write(tree.nodePath("1-2"), "");
  EXPECT_EQ(openFails(discovered()).Text(), "opened node identity mismatch");
}

TEST_F(ValidateTest, NodeRecreatedBeforeOpen) {
  tree.addPad("1-2", pad);
  // The candidate must be taken before the node is re-created; one discovered afterwards would
  // describe the new node and not be stale.
  xfkey::Candidate stale = discovered();
  tree.recreateNode("1-2");
  EXPECT_EQ(openFails(stale).Text(), "selected descriptor, path or node changed");
}

TEST_F(ValidateTest, NodeWithoutHidrawPassesTheFileChecksAndFailsTheFirstIoctl) {
  tree.addPad("1-2", pad);
  nullDeviceNode(tree, "1-2");
  xfkey::Candidate candidate = discovered();
  EXPECT_EQ(openFails(candidate).Text(),
            "ioctl HIDIOCGRAWINFO " + tree.nodePath("1-2") + ": inappropriate ioctl for device");
}

// Opens the descriptor first and does the damage afterwards, so that a single call to Validate has
// to notice it. This covers changes that happen while a transport is already in use.
TEST(ValidateAfterOpenTest, EveryLookAtTheNodeCounts) {
  using tree = sim::XfkeyTree;
  struct Case {
    const char* name;
    std::function<std::string(tree&)> opened;  // the node the descriptor is opened on
    std::function<void(tree&)> damage;
    std::function<std::string(tree&)> error;   // empty: the node is the pad's
  };
  // Node names start with the six letters "hidraw", so substr(6) leaves the number: hidraw0 gives
  // a link ending in 243:0.
  auto charLink = [](tree& t) { return std::string(xfkey::kDevCharRoot) + "/243:" + t.nodeName("1-2").substr(6); };
  auto theNode = [](tree& t) { return t.nodePath("1-2"); };
  const std::vector<Case> cases = {
      {"healthy node", theNode, [](tree&) {}, [](tree&) { return std::string(); }},
      {"node re-created after open", theNode, [](tree& t) { t.recreateNode("1-2"); },
       [](tree&) { return std::string("selected descriptor, path or node changed"); }},
      {"descriptor of another node",
       [](tree& t) {
         // The candidate still names the pad while the descriptor belongs to another device, so
         // the mismatch lies in the descriptor and not in the tree.
         t.system().makeCharDevice("/dev/null", 1, 3);
         return std::string("/dev/null");
       },
       [](tree&) {}, [](tree&) { return std::string("selected node identity changed"); }},
      {"char device link missing", theNode, [&](tree& t) { t.remove(charLink(t)); },
       [&](tree& t) { return "realpath " + charLink(t) + "/device: no such file or directory"; }},
      {"char device of another interface", theNode,
       [&](tree& t) {
         t.remove(charLink(t));
         // The link exists again but leads to interface 0 of the same pad, so comparing the pad's
         // physical path alone would not be enough.
         t.system().makeLink(charLink(t) + "/device", t.hidPath("1-2", 0));
       },
       [](tree&) { return std::string("opened device is not selected vendor interface"); }},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    tree t;
    sim::XfkeyPad pad;
    t.addPad("1-2", pad);
    auto list = xfkey::discover(t.system(), t.sysfsRoot(), t.devRoot());
    ASSERT_TRUE(list.has_value() && list->size() == 1);
    // Opens through the simulated system directly and not through openTarget, so no validation has
    // run before the damage.
    auto fd = t.system().Open(tc.opened(t), O_RDWR | O_CLOEXEC);
    ASSERT_TRUE(fd);
    xfkey::hidrawTransport transport(t.system(), *fd, list->front(), t.roots());
    tc.damage(t);
    auto verdict = transport.Validate();
    const std::string want = tc.error(t);
    if (want.empty()) {
      EXPECT_TRUE(verdict.has_value()) << verdict.error().Text();
    } else {
      ASSERT_FALSE(verdict.has_value());
      EXPECT_EQ(verdict.error().Text(), want);
    }
  }
}

}  // namespace
