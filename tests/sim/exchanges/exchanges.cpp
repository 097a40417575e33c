#include "sim/exchanges/exchanges.h"

#include <fmt/format.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <utility>

#include "cli/entry.h"
#include "drivers/registry.h"
#include "sim/models/ch57_8890_pad.h"
#include "sim/models/k884x_pad.h"
#include "sim/models/sayo_pad.h"
#include "sim/models/xfkey_pad.h"
#include "sim/usb/fake_usb_system.h"
#include "sim/writers.h"
#include "sim/xfkey/rig.h"

namespace sim {

namespace {

// A pad in a simulated system of its own, and what it took so far: for
// each request, whether it changes the pad (a record, a report, a save)
// rather than only asks.
class countedPad {
 public:
  virtual ~countedPad() = default;
  virtual usb::System& System() = 0;
  virtual std::vector<bool> Changing() const = 0;
};

class xfkeyCounted final : public countedPad {
 public:
  xfkeyCounted() : pad_(rig_.addPad("1-2")) { pad_.image = xfkeyKeyboardImage(); }
  usb::System& System() override { return rig_.system(); }
  std::vector<bool> Changing() const override {
    std::vector<bool> out;
    // 0x02 carries a chunk of the image, 0x04 commits it.
    for (const Bytes& r : pad_.requests()) out.push_back(r.size() > 1 && (r[1] == 0x02 || r[1] == 0x04));
    return out;
  }

 private:
  XfkeyRig rig_;
  XfkeyPad& pad_;
};

// A CH57x or SayoDevice model plugged into a FakeUsbSystem.
template <class M>
class plugged final : public countedPad {
 public:
  plugged(std::unique_ptr<M> model, std::function<std::vector<bool>(const M&)> changing)
      : model_(std::move(model)), changing_(std::move(changing)) {
    system_.addDevice("1-4", *model_, 1, 3);
  }
  usb::System& System() override { return system_; }
  std::vector<bool> Changing() const override { return changing_(*model_); }

 private:
  FakeUsbSystem system_;
  std::unique_ptr<M> model_;
  std::function<std::vector<bool>(const M&)> changing_;
};

// A K884x pad's two queries ask (0xFB its layout, 0xFA its settings); every
// other report it takes changes it.
std::vector<bool> k884xChanging(const K884xPad& pad) {
  std::vector<bool> out;
  for (const Bytes& r : pad.received()) out.push_back(!(r.size() > 1 && (r[1] == 0xFB || r[1] == 0xFA)));
  return out;
}

// An 8890 pad is only ever written to.
std::vector<bool> k8890Changing(const Ch578890Pad& pad) { return std::vector<bool>(pad.received().size(), true); }

std::vector<bool> sayoChanging(const SayoPad& pad) {
  std::vector<bool> out;
  for (const auto& [request, index] : pad.requests()) {
    out.push_back(request == SayoRequest::KeyWrite || request == SayoRequest::LightWrite ||
                  request == SayoRequest::Save);
  }
  return out;
}

// The SayoDevice pad of the table: twelve keys and three knobs (21 key
// records), each control lit.
constexpr int kSayoKeys = 12;
constexpr int kSayoKnobs = 3;
constexpr int kSayoLayers = 5;
constexpr std::size_t kSayoRecords = kSayoKeys + 3 * kSayoKnobs;

std::unique_ptr<countedPad> sayoPad(SayoPad::Mode mode, std::uint16_t pid) {
  auto pad = std::make_unique<SayoPad>(mode, pid);
  std::vector<SayoKey> keys(kSayoRecords);
  for (std::size_t i = kSayoKeys; i < keys.size(); i += 3) {
    keys[i + 1].keyType = 1;
    keys[i + 2].keyType = 2;
  }
  pad->setKeys(keys);
  pad->setLights(std::vector<SayoLight>(keys.size(), SayoLight{0, 0, 0, 0, 0}));
  return std::make_unique<plugged<SayoPad>>(std::move(pad), sayoChanging);
}

// What a SayoDevice write needs. The probe asks for key records until the
// pad ends the list (the reply after the last record, below 24 records),
// for lighting record 0 and for the pad's identity. Every record written
// was read first: the key records and lighting record 0 by the probe,
// through the node it keeps locked; the other lighting records just before
// they are written. One save, then each record written is read once more.
std::size_t sayoProbe(std::size_t records) { return records + (records < 24 ? 1 : 0) + 1 + 1; }
std::size_t sayoWrite(std::size_t keyRecords, std::size_t lightRecords) {
  const std::size_t lights = lightRecords == 0 ? 0 : 1 + 2 * (lightRecords - 1);
  return keyRecords + lights + 1;
}

struct row {
  std::string Family;
  std::string Command;
  std::vector<std::string> Args;  // FILE stands for a file holding Layout
  std::string Layout;
  std::function<std::unique_ptr<countedPad>()> Make;
  std::size_t Minimum;
  std::size_t ReadBack;
};

// Two K884x reports for any binding or LED mode on an FD pad (data,
// commit); four for a binding on an FE pad (data, end, commit, end). The
// probe's two queries come first; a read-back is one settings query, where
// the pad reports what was written (layer 1, not the LED mode).
constexpr std::size_t kK884xProbe = 2;
constexpr std::size_t kK884xFD = 2;
constexpr std::size_t kK884xFE = 4;

std::vector<row> rows() {
  auto xfkey = [] { return std::make_unique<xfkeyCounted>(); };
  auto fd = [] { return std::make_unique<plugged<K884xPad>>(std::make_unique<K884xPad>(0x8850, 12, 4, 11), k884xChanging); };
  auto fe = [] { return std::make_unique<plugged<K884xPad>>(std::make_unique<K884xPad>(0x8842, 4, 1, 0), k884xChanging); };
  auto k8890 = [] { return std::make_unique<plugged<Ch578890Pad>>(std::make_unique<Ch578890Pad>(), k8890Changing); };
  auto v2 = [] { return sayoPad(SayoPad::Mode::V2, 0x000C); };
  auto v1 = [] { return sayoPad(SayoPad::Mode::V1, 0x0003); };
  const std::string k884xLayout =
      "key key1 a\nkey key2 b\nkey key3 c\nkey key4 d\nmedia knob1-left mute\nmouse knob1-press left\n";
  const std::string sayoLayout = SayoFullLayout(kSayoKeys, kSayoKnobs, kSayoLayers, 1);
  // The identity and the three settings queries, the three chunks of the
  // image and the commit, and the three settings queries again.
  constexpr std::size_t kXfkey = 4 + 4 + 3;
  // Both generations ask the same queries, in another order.
  const std::size_t sayoProbed = sayoProbe(kSayoRecords);
  return {
      {"XFKEY One Key Max", "key b", {"key", "b"}, "", xfkey, kXfkey, 3},
      {"XFKEY One Key Max", "rgb breathe ff8000", {"rgb", "breathe", "ff8000"}, "", xfkey, kXfkey, 3},
      {"CH57x K884x, FD reports", "key key1 ctrl+shift+a", {"key", "key1", "ctrl+shift+a"}, "", fd,
       kK884xProbe + kK884xFD + 1, 1},
      {"CH57x K884x, FD reports", "media knob1-left mute", {"media", "knob1-left", "mute"}, "", fd,
       kK884xProbe + kK884xFD + 1, 1},
      {"CH57x K884x, FD reports", "led reactive", {"led", "reactive"}, "", fd, kK884xProbe + kK884xFD, 0},
      {"CH57x K884x, FE reports", "key key1 a", {"key", "key1", "a"}, "", fe, kK884xProbe + kK884xFE + 1, 1},
      {"CH57x K884x, FE reports", "apply (six controls)", {"apply", "FILE"}, k884xLayout, fe,
       kK884xProbe + 6 * kK884xFE + 1, 1},
      // Its reports to endpoint 0x02: the initialisation packet, then start,
      // header, one report per stroke, end; or start, data, end. Nothing
      // is read back.
      {"CH57x 8890", "key key1 ctrl+c", {"key", "key1", "ctrl+c"}, "", k8890, 1 + 1 + 1 + 1 + 1, 0},
      {"CH57x 8890", "media key1 mute", {"media", "key1", "mute"}, "", k8890, 1 + 3, 0},
      {"SayoDevice, second generation", "key key1 f13", {"key", "key1", "f13"}, "", v2,
       sayoProbed + sayoWrite(1, 0) + 1, 1},
      {"SayoDevice, second generation", "rgb static 102030", {"rgb", "static", "102030"}, "", v2,
       sayoProbed + sayoWrite(0, kSayoRecords) + kSayoRecords, kSayoRecords},
      {"SayoDevice, second generation", "apply (every control of 5 layers, lighting)", {"apply", "FILE"},
       sayoLayout, v2, sayoProbed + sayoWrite(kSayoRecords, kSayoRecords) + 2 * kSayoRecords, 2 * kSayoRecords},
      {"SayoDevice, first generation", "key key1 f13", {"key", "key1", "f13"}, "", v1,
       sayoProbed + sayoWrite(1, 0) + 1, 1},
      {"SayoDevice, first generation", "apply (every control of 5 layers, lighting)", {"apply", "FILE"},
       sayoLayout, v1, sayoProbed + sayoWrite(kSayoRecords, kSayoRecords) + 2 * kSayoRecords, 2 * kSayoRecords},
  };
}

// A private file holding text, removed when this goes.
class scratchFile {
 public:
  explicit scratchFile(const std::string& text) {
    const char* dir = std::getenv("TMPDIR");
    path_ = std::string(dir ? dir : "/tmp") + "/tessapad-exchanges-XXXXXX";
    const int fd = ::mkstemp(path_.data());
    if (fd < 0) {
      path_.clear();
      return;
    }
    if (::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) path_.clear();
    ::close(fd);
  }
  ~scratchFile() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

ExchangeCount count(const row& r) {
  ExchangeCount out{r.Family, r.Command, 0, r.Minimum, 0, r.ReadBack, ""};
  std::unique_ptr<countedPad> pad = r.Make();
  const pad::Registry drivers = drivers::Builtin(pad->System());
  std::optional<scratchFile> file;
  std::vector<std::string> args = r.Args;
  for (std::string& arg : args) {
    if (arg != "FILE") continue;
    file.emplace(r.Layout);
    arg = file->path();
  }
  StringWriter stdoutText, stderrText;
  auto ran = cli::runPublic(args, cli::Streams{-1, &stdoutText, &stderrText}, drivers);
  if (!ran) out.Error = ran.error().Text() + "\n" + stdoutText.str();
  const std::vector<bool> changing = pad->Changing();
  out.Sent = changing.size();
  for (std::size_t i = changing.size(); i > 0 && !changing[i - 1]; --i) ++out.ReadBack;
  return out;
}

}  // namespace

std::string SayoFullLayout(int keys, int knobs, int layers, int variant) {
  std::string text = "# a full layout\n";
  for (int layer = 1; layer <= layers; ++layer) {
    for (int key = 1; key <= keys; ++key) {
      text += fmt::format("key key{} {} --layer {}\n", key, static_cast<char>('a' + (key + layer + variant) % 26),
                          layer);
    }
    for (int knob = 1; knob <= knobs; ++knob) {
      text += fmt::format("media knob{}-left {} --layer {}\n", knob, variant ? "volumedown" : "mute", layer);
      text += fmt::format("macro knob{}-press ctrl+c,{} --layer {}\n", knob, variant ? "v" : "x", layer);
      text += fmt::format("media knob{}-right {} --layer {}\n", knob, variant ? "volumeup" : "playpause", layer);
    }
  }
  text += variant ? "rgb static 102030\n" : "rgb breathe 302010\n";
  return text;
}

std::vector<ExchangeCount> CountExchanges() {
  std::vector<ExchangeCount> out;
  for (const row& r : rows()) out.push_back(count(r));
  return out;
}

}  // namespace sim
