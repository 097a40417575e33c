// A USB device model that is nothing but its descriptors, report
// descriptors and product name: enough for discovery and location, and the
// easiest way to present a hand-bent descriptor set.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "sim/models/usb_model.h"

namespace sim {

class DescriptorModel : public UsbDeviceModel {
 public:
  DescriptorModel() = default;
  explicit DescriptorModel(Bytes descriptors, std::map<int, Bytes> reportDescriptors = {},
                           std::optional<std::string> name = std::nullopt)
      : descriptorSet(std::move(descriptors)), reports(std::move(reportDescriptors)), productName(std::move(name)) {}

  Bytes descriptors() const override { return descriptorSet; }
  Bytes reportDescriptor(int interfaceNumber) const override {
    auto it = reports.find(interfaceNumber);
    return it == reports.end() ? Bytes{} : it->second;
  }
  std::optional<std::string_view> product() const override {
    if (!productName) return std::nullopt;
    return *productName;
  }
  ControlReply control(const SetupPacket&, const Bytes&) override { return {true, {}}; }
  bool out(std::uint8_t, const Bytes&) override { return true; }
  std::optional<Bytes> in(std::uint8_t) override { return std::nullopt; }

  Bytes descriptorSet;
  std::map<int, Bytes> reports;
  std::optional<std::string> productName;
};

}  // namespace sim
