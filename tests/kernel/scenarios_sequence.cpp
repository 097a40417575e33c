// A write sequence, once it has begun, runs to its end under a real kernel
// with the real binary, whatever happens around it: Ctrl-\ (SIGQUIT) sent at
// its first record, or a standard error that nobody reads while it runs.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <string>

#include "rig.h"
#include "sayo_writes.h"
#include "sim/models/sayo_pad.h"

namespace {

bool isOut(const rig::Transfer& t) { return t.endpoint != 0 && (t.endpoint & 0x80) == 0; }

using rig::writesTo;

std::size_t outTransfers(const rig::Pad& pad) {
  std::size_t n = 0;
  for (const rig::Transfer& t : pad.log) n += isOut(t) ? 1 : 0;
  return n;
}

// Three pads of one model with nothing bound; the first takes the layout
// undisturbed and shows what a whole write is.
struct threePads {
  sim::SayoPad* pads[3] = {};
  std::atomic<std::size_t> outs[3] = {0, 0, 0};
  std::string file = "/tmp/sequence-layout.txt";

  threePads(rig::Context& c, const std::function<void(int pad, std::size_t out)>& onOut) {
    for (int i = 0; i < 3; ++i) {
      auto model = std::make_unique<sim::SayoPad>(sim::SayoPad::Mode::V2, 0x000C);
      model->setKeys({{0, {}}, {0, {}}, {1, {}}, {2, {}}, {0, {}}});
      model->setLights(std::vector<sim::SayoLight>(5, sim::SayoLight{0, 0, 0, 0, 0}));
      pads[i] = &c.add(std::move(model), [this, i, onOut](const rig::Transfer& t) {
        if (isOut(t)) onOut(i, ++outs[i]);
        return rig::Fault::None;
      });
    }
    const std::string layout =
        "key key1 ctrl+a --layer 1\nmouse key2 left --layer 1\nmedia knob1-left volumedown --layer 1\n"
        "media knob1-press mute --layer 1\nmedia knob1-right volumeup --layer 1\nrgb static 0080ff\n";
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    c.check(fd >= 0 && ::write(fd, layout.data(), layout.size()) == static_cast<ssize_t>(layout.size()),
            "writing the layout file");
    if (fd >= 0) ::close(fd);
  }
};

const rig::Scenario cutByQuit("write-runs-to-its-end-through-sigquit", [](rig::Context& c) {
  std::atomic<std::size_t> quitAt = 0;
  threePads p(c, [&c, &quitAt](int pad, std::size_t out) {
    if (pad == 1 && out == quitAt) kill(c.runningPid(), SIGQUIT);
  });
  const rig::Ran whole = c.run({"apply", p.file, "--device", c.path(0)});
  c.check(whole.status == 0, "the undisturbed write failed:\n" + whole.out + whole.err);
  const std::string wanted = writesTo(*p.pads[0]);
  c.check(!wanted.empty(), "the layout wrote nothing");
  const rig::Ran dry = c.run({"apply", p.file, "--device", c.path(1), "--dry-run"});
  c.check(dry.status == 0, "the dry run failed:\n" + dry.out + dry.err);
  // The dry run's reports are the probe's; the first report after the next
  // run's probe is its sequence's first.
  const std::size_t probe = outTransfers(c.pad(1));
  quitAt = p.outs[1] + probe + 1;
  const rig::Ran quit = c.run({"apply", p.file, "--device", c.path(1)});
  c.equal("writes after SIGQUIT", wanted, writesTo(*p.pads[1]));
  c.check(quit.out.ends_with("Interrupted by SIGQUIT once the write sequence had ended.\n"),
          "no interrupted line:\n" + quit.out);
  c.equal("standard error", "Error: interrupted by SIGQUIT.\n" + rig::kHint, quit.err);
  c.equal("exit status", "1", std::to_string(quit.status));
});

const rig::Scenario unreadError("verbose-write-with-standard-error-unread", [](rig::Context& c) {
  threePads p(c, [](int, std::size_t) {});
  const rig::Ran whole = c.run({"apply", p.file, "--device", c.path(0)});
  const std::size_t total = p.outs[0];
  const std::string wanted = writesTo(*p.pads[0]);
  const rig::Ran dry = c.run({"apply", p.file, "--device", c.path(2), "--dry-run"});
  const std::size_t probe = p.outs[2];
  c.check(whole.status == 0 && dry.status == 0 && total > probe, "the reference runs failed");
  // Nobody reads standard error from the first report of the sequence
  // until the pad has taken its last.
  p.outs[2] = 0;
  c.errorUnread = [&p, probe, total] {
    const std::size_t n = p.outs[2];
    return n > probe && n < total;
  };
  const rig::Ran verbose = c.run({"--verbose", "apply", p.file, "--device", c.path(2)});
  c.errorUnread = nullptr;
  c.equal("writes with standard error unread", wanted, writesTo(*p.pads[2]));
  c.equal("exit status", "0", std::to_string(verbose.status));
  c.check(verbose.out.ends_with("Settings saved to SayoDevice.\n"), "not saved:\n" + verbose.out);
  c.check(verbose.err.starts_with("tessapad-trace 2 "), "no trace");
});

}  // namespace
