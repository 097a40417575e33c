/*
 * Scans a simulated sysfs tree for devices of given vendor ids and compares the list found with
 * what was attached. No family is passed in, so a product that none of them knows must still
 * appear. Trouble is planted as failed operations: one on a single device's file, one on the
 * listing of the root.
 */
#include "usb/vendors.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "sim/models/ch57_8890_pad.h"
#include "sim/models/k884x_pad.h"
#include "sim/usb/descriptor_model.h"
#include "sim/usb/fake_usb_system.h"
#include "usb_test_support.h"

namespace {

const std::string kRoot = sim::kSysfsRoot;

TEST(ScanVendors, DevicesOfTheVendorsWhateverTheirFamilyAndNothingElse) {
  sim::FakeUsbSystem sys;
  sim::K884xPad k884x{0x8842, 12, 3, 0};
  sim::Ch578890Pad pad8890;
  // A product of a served vendor that no family knows, and a keyboard of
  // another maker.
  sim::DescriptorModel unknown{usbtest::descriptorSet(0x1189, 0x1234, 2, usbtest::twoInterfaceItems()), {}, "Pad"};
  sim::DescriptorModel keyboard{usbtest::descriptorSet(0x046D, 0xC31C, 2, usbtest::twoInterfaceItems()), {}, "Kbd"};
  sys.addDevice("3-1", pad8890, 3, 2);
  sys.addDevice("1-2", k884x, 1, 5);
  sys.addDevice("1-4.1", unknown, 1, 6);
  sys.addDevice("1-3", keyboard, 1, 7);
  // A device whose descriptors cannot be read is passed over, not fatal.
  sim::DescriptorModel gone{usbtest::descriptorSet(0x1189, 0x5555, 2, usbtest::twoInterfaceItems()), {}, "Gone"};
  sys.addDevice("1-5", gone, 1, 8);
  sys.failOp(sim::Op::Open, kRoot + "/1-5/descriptors", EACCES);

  auto found = usb::scanVendors(sys, kRoot, {0x1189, 0x514C});
  ASSERT_TRUE(found) << found.error().Text();
  // Order follows the directory name, not attachment: 3-1 was added first and comes last.
  EXPECT_EQ(*found, (std::vector<usb::vendorDevice>{{"1-2", 0x514C, 0x8842}, {"1-4.1", 0x1189, 0x1234},
                                                    {"3-1", 0x1189, 0x8890}}));

  // Without a listing there is no device to pass over, so the scan itself fails.
  sys.failOp(sim::Op::ReadDir, kRoot, ENOENT);
  EXPECT_FALSE(usb::scanVendors(sys, kRoot, {0x1189}));
}

}  // namespace
