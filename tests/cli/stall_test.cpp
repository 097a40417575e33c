// Output that nobody reads never stalls a write sequence: what the flash
// writes to standard error (its trace) and to standard output (its progress
// bar) while it runs is written as far as the streams take it and the rest
// once the sequence has ended.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "base/signals.h"
#include "cli/entry.h"
#include "cli/streams.h"
#include "firmware_bench.h"
#include "sim/writers.h"

namespace cli {
namespace {

using namespace std::chrono_literals;

// A pipe of one page whose reader reads only until told to stop, and then
// again once the write sequence has ended.
class stallingPipe {
 public:
  explicit stallingPipe(const std::atomic<bool>& quiet, std::size_t filler = 0) : quiet_(quiet) {
    EXPECT_EQ(pipe2(fds_, O_CLOEXEC), 0);
    EXPECT_EQ(fcntl(fds_[1], F_SETPIPE_SZ, 4096), 4096);
    const std::string fill(filler, 'x');
    EXPECT_EQ(write(fds_[1], fill.data(), fill.size()), static_cast<ssize_t>(fill.size()));
    filler_ = filler;
    reader_ = std::thread([this] { read(); });
  }
  ~stallingPipe() {
    if (fds_[1] >= 0) close(fds_[1]);
    if (reader_.joinable()) reader_.join();
    close(fds_[0]);
  }
  int writeEnd() const { return fds_[1]; }
  // Reads again whatever the sequence does: a stalled run can then end.
  void release() { released_ = true; }
  // Everything the run wrote, once its end of the pipe is closed.
  std::string finish() {
    close(fds_[1]);
    fds_[1] = -1;
    reader_.join();
    return text_.substr(filler_);
  }

 private:
  void read() {
    char buffer[4096];
    for (;;) {
      if (quiet_ && base::InWriteSequence() && !released_) {
        std::this_thread::sleep_for(1ms);
        continue;
      }
      // The filler stays until the sequence is over: the pipe is full then.
      if (filler_ > 0 && !quiet_ && !released_) {
        std::this_thread::sleep_for(1ms);
        continue;
      }
      const ssize_t n = ::read(fds_[0], buffer, sizeof buffer);
      if (n <= 0) return;
      text_.append(buffer, static_cast<std::size_t>(n));
    }
  }

  const std::atomic<bool>& quiet_;
  int fds_[2] = {-1, -1};
  std::size_t filler_ = 0;
  std::atomic<bool> released_ = false;
  std::string text_;
  std::thread reader_;
};

// With --verbose, standard error unread from the first bootloader packet on
// and standard output full by the time the progress bar ends, a flash of
// 4 KiB still runs to its end: the pad holds the image, and the output
// arrives whole and in order once the sequence is over.
TEST(OutputStall, AFlashRunsToItsEndWhenNobodyReadsItsOutput) {
  constexpr std::size_t kImage = 4096;
  std::string cleanOut;
  {
    firmwareBench clean(kImage);
    sim::StringWriter out, err;
    ASSERT_TRUE(runPublic({"firmware", "update"}, Streams{-1, &out, &err}, clean.drivers(), {}, &clean.files));
    cleanOut = out.str();
  }
  const std::size_t beforeBar = cleanOut.find("  Flashing");
  ASSERT_NE(beforeBar, std::string::npos) << cleanOut;

  firmwareBench bench(kImage);
  std::atomic<bool> quiet = false;
  bench.firmware.onWrite = [&quiet](std::span<const std::uint8_t>) {
    if (base::InWriteSequence()) quiet = true;
  };
  stallingPipe errPipe(quiet);
  // Room for exactly what comes before the flash.
  stallingPipe outPipe(quiet, 4096 - beforeBar);
  FdWriter out(outPipe.writeEnd());
  FdWriter err(errPipe.writeEnd());
  auto ran = std::async(std::launch::async, [&] {
    return runPublic({"--verbose", "firmware", "update"}, Streams{-1, &out, &err}, bench.firmware,
                     [&](usb::System& traced) { return bench.drivers(traced); }, &bench.files);
  });
  const bool ended = ran.wait_for(30s) == std::future_status::ready;
  EXPECT_TRUE(ended) << "the run stalled on output nobody read";
  if (!ended) {
    outPipe.release();
    errPipe.release();
  }
  const base::Result<> result = ran.get();
  EXPECT_TRUE(quiet) << "the flash never wrote to the pad";
  EXPECT_TRUE(result) << result.error().Text();
  EXPECT_FALSE(out.Flush());
  EXPECT_FALSE(err.Flush());
  EXPECT_EQ(outPipe.finish(), cleanOut);
  const std::string trace = errPipe.finish();
  EXPECT_EQ(bench.pad.image(), bench.image);
  EXPECT_TRUE(bench.pad.verified());
  // Every packet of the flash is in the trace, and the line that ends the
  // update after them (the write-back of the layout comes after it).
  std::size_t packets = 0;
  for (std::size_t at = 0; (at = trace.find(" report-out ", at)) != std::string::npos; ++at) ++packets;
  EXPECT_GE(packets, kImage / 32);
  const std::size_t updated = trace.rfind("Firmware updated: ");
  ASSERT_NE(updated, std::string::npos) << trace.substr(trace.size() - std::min<std::size_t>(trace.size(), 2000));
  EXPECT_GT(updated, trace.rfind(" report-out ", trace.find("Writing back the layout")));
}

// Outside a sequence a write waits as ever; within one it never does, and
// what the descriptor did not take goes out first once the sequence is over.
TEST(OutputStall, AWriterKeepsWhatAFullPipeCannotTakeDuringASequence) {
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  ASSERT_EQ(fcntl(fds[1], F_SETPIPE_SZ, 4096), 4096);
  FdWriter writer(fds[1]);
  std::atomic<bool> reading = false;
  std::string got;
  std::thread reader([&] {
    while (!reading) std::this_thread::sleep_for(1ms);
    char buffer[4096];
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) got.append(buffer, static_cast<std::size_t>(n));
  });
  std::string sent;
  {
    base::SignalHold hold;
    for (int i = 0; i < 1000; ++i) {
      const std::string line = "line " + std::to_string(i) + " of the sequence\n";
      auto wrote = std::async(std::launch::async, [&] { return writer.Write(line); });
      if (wrote.wait_for(5s) != std::future_status::ready) {
        ADD_FAILURE() << "write " << i << " waited for a reader";
        reading = true;
        break;
      }
      const WriteResult r = wrote.get();
      EXPECT_FALSE(r.err);
      EXPECT_EQ(r.value, line.size());
      sent += line;
    }
  }
  reading = true;
  EXPECT_FALSE(writer.Write("after\n").err);
  close(fds[1]);
  reader.join();
  close(fds[0]);
  EXPECT_EQ(got, sent + "after\n");
}

}  // namespace
}  // namespace cli
