// What each family makes of a USB device of its vendors, for tessapad
// doctor: its own pads with the node they open and the driver that node
// needs, a pad whose interface lost its driver, the devices it refuses and
// why, and nothing of another family's devices. All of it from sysfs, with
// no node opened.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>

#include "drivers/registry.h"
#include "sim/models/ch57_8890_pad.h"
#include "sim/models/k884x_pad.h"
#include "sim/models/sayo_pad.h"
#include "sim/models/xfkey_pad.h"
#include "sim/usb/fake_usb_system.h"

namespace {

using Verdict = pad::Examination::Verdict;

struct downloadsThat final : sayo::Downloads {
  std::optional<std::string> unavailable;
  base::Result<sayo::FirmwareManifest> Manifest(std::uint16_t) override { return base::Error("no manifest"); }
  base::Result<base::Bytes> Image(std::uint16_t, const std::string&) override { return base::Error("no image"); }
  base::Result<> Available() override {
    if (unavailable) return base::Error(*unavailable);
    return {};
  }
};

// One device plugged in at 1-2, behind every family's driver.
struct bus {
  explicit bus(std::shared_ptr<sim::UsbDeviceModel> m) : model(std::move(m)) {
    device = &sys.addDevice("1-2", *model, 1, 7);
    drivers = drivers::Builtin(sys, downloads);
  }
  pad::VendorDevice vendorDevice() const {
    const sim::Bytes d = model->descriptors();
    return {"1-2", static_cast<std::uint16_t>(d[8] | d[9] << 8), static_cast<std::uint16_t>(d[10] | d[11] << 8)};
  }
  // The one family that has a verdict, and the verdict; every other must
  // leave the device alone.
  pad::Examination examine(std::string* family = nullptr) {
    pad::Examination out;
    int verdicts = 0;
    for (const auto& driver : drivers) {
      pad::Examination e = driver->Examine(vendorDevice());
      if (e.verdict == Verdict::other) continue;
      ++verdicts;
      if (family) *family = driver->Identity().Family;
      out = std::move(e);
    }
    EXPECT_LE(verdicts, 1) << "two families claim one device";
    return out;
  }
  // What the kernel leaves when the interface's driver is unbound: no
  // driver link, no HID device below it, no hidraw node.
  void unbind(int interface) {
    sys.remove(device->SysfsDir + "/1-2:1." + std::to_string(interface) + "/driver");
    sys.remove(device->HidDir.at(interface));
    sys.remove("/dev/" + device->Hidraw.at(interface));
  }

  std::shared_ptr<sim::UsbDeviceModel> model;
  sim::FakeUsbSystem sys;
  downloadsThat downloads;
  sim::FakeUsbDevice* device = nullptr;
  pad::Registry drivers;
};

template <class Model, class... Args>
std::function<std::shared_ptr<sim::UsbDeviceModel>()> make(Args... args) {
  return [=] { return std::make_shared<Model>(args...); };
}

TEST(Examine, EachFamilyNamesItsOwnPadsNodeAndDriver) {
  struct row {
    const char* name;
    std::function<std::shared_ptr<sim::UsbDeviceModel>()> model;
    const char* family;
    int interface;  // of the hidraw node; -1: the usbfs node
  };
  const row rows[] = {
      {"XFKEY", make<sim::XfkeyPad>(), "XFKEY", 3},
      {"K884x", make<sim::K884xPad>(std::uint16_t{0x8840}, 3, 1, 0), "CH57x", 0},
      {"8890", make<sim::Ch578890Pad>(), "CH57x", -1},
      {"SayoDevice", make<sim::SayoPad>(sim::SayoPad::Mode::V2, std::uint16_t{0x000C}), "SayoDevice", 1},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    bus b(r.model());
    std::string family;
    pad::Examination e = b.examine(&family);
    EXPECT_EQ(e.verdict, Verdict::pad);
    EXPECT_EQ(family, r.family);
    // The name the pad list gives it.
    std::string listed;
    for (const auto& driver : b.drivers) {
      if (auto found = driver->Discover(); found && !found->empty()) listed = found->front().Product;
    }
    EXPECT_EQ(e.Product, listed);
    EXPECT_FALSE(e.Serial);
    if (r.interface < 0) {
      EXPECT_EQ(e.NodeKind, pad::NodeRule::Kind::usbDevice);
      EXPECT_EQ(e.Node, b.device->NodePath);
    } else {
      const std::string interface = "1-2:1." + std::to_string(r.interface);
      EXPECT_EQ(e.NodeKind, pad::NodeRule::Kind::hidraw);
      EXPECT_EQ(e.Node, "/dev/" + b.device->Hidraw.at(r.interface));
      EXPECT_EQ(e.Interface, interface);
      EXPECT_EQ(e.KernelDriver, "usbhid");
      EXPECT_EQ(e.BoundDriver, "usbhid");
      EXPECT_EQ(e.NodeProblem, "");

      // Without its driver the pad has no node, and is still named a pad,
      // though XFKEY's discovery passes it over then.
      b.unbind(r.interface);
      e = b.examine();
      EXPECT_EQ(e.verdict, Verdict::pad);
      EXPECT_EQ(e.Interface, interface);
      EXPECT_EQ(e.BoundDriver, "");
      EXPECT_EQ(e.Node, "");
      // Another driver in its place.
      b.sys.makeDir("/sys/bus/usb/drivers/usbfs");
      b.sys.makeLink(b.device->SysfsDir + "/" + interface + "/driver", "../../../../../../bus/usb/drivers/usbfs");
      e = b.examine();
      EXPECT_EQ(e.BoundDriver, "usbfs");
      EXPECT_EQ(e.Node, "");
    }
    b.sys.writeFile(b.device->SysfsDir + "/serial", "A1B2C3\n");
    EXPECT_TRUE(b.examine().Serial);
  }
}

TEST(Examine, ALookAlikeIsRefusedWithItsFamilysReasonOrLeftToNone) {
  auto lckey = std::make_shared<sim::K884xPad>(0x8842, 3, 1, 0);
  lckey->productName = "LCKEY";
  auto otherRelease = std::make_shared<sim::XfkeyPad>();
  sim::Bytes release = otherRelease->descriptors();
  release[12] = 0x01;  // bcdDevice 0101
  release[13] = 0x01;
  otherRelease->descriptorOverride = release;
  struct row {
    const char* name;
    std::shared_ptr<sim::UsbDeviceModel> model;
    Verdict verdict;
    std::string family;
    std::string reason;  // one of the reasons given
  };
  const row rows[] = {
      {"LCKEY", lckey, Verdict::refused, "CH57x", "LCKEY LCD device is not a supported CH57x macropad"},
      {"XFKEY of another release", otherRelease, Verdict::refused, "XFKEY", "revision must be 0100"},
      {"a CH57x vendor's other product", std::make_shared<sim::K884xPad>(0x8841, 3, 1, 0), Verdict::other, "", ""},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    bus b(r.model);
    std::string family;
    const pad::Examination e = b.examine(&family);
    EXPECT_EQ(e.verdict, r.verdict);
    EXPECT_EQ(family, r.family);
    if (!r.reason.empty()) {
      EXPECT_NE(std::ranges::find(e.Reasons, r.reason), e.Reasons.end()) << e.Reasons.size();
    }
    EXPECT_EQ(e.Node, "");
  }
}

TEST(Examine, ASayoDevicePadSaysWhetherItsFirmwareCanBeFetched) {
  bus b(std::make_shared<sim::SayoPad>(sim::SayoPad::Mode::V2, 0x000C));
  EXPECT_EQ(b.examine().FirmwareUnavailable, std::nullopt);
  b.downloads.unavailable = "this build has no firmware base URL";
  EXPECT_EQ(b.examine().FirmwareUnavailable, "this build has no firmware base URL");
}

}  // namespace
