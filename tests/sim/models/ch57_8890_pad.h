// A CH57x pad of the 8890 family at USB level: four HID interfaces, the
// vendor interface 1 with the report ID 3 layout and one interrupt OUT
// endpoint 0x02, GET_REPORT answers on the control pipe, and no way to read
// its bindings back. It records every report that reaches endpoint 0x02.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/models/ch57_descriptors.h"
#include "sim/models/usb_model.h"

namespace sim {

inline constexpr std::uint8_t k8890OutEndpoint = 0x02;
inline constexpr int k8890VendorInterface = 1;

class Ch578890Pad : public Ch57Pad {
 public:
  Ch578890Pad();

  ControlReply control(const SetupPacket& setup, const Bytes& outData) override;
  bool out(std::uint8_t endpoint, const Bytes& data) override;
  std::optional<Bytes> in(std::uint8_t endpoint) override;

  // Fault knobs.
  // Answer GET_DESCRIPTOR of interface 1's report descriptor with these bytes.
  std::optional<Bytes> vendorReportDescriptorReply;
  // Answer GET_REPORT with these bytes instead of a 65-byte input report.
  std::optional<Bytes> getReportReply;
  bool stallGetReport = false;
  // Stall the n-th transfer to endpoint 0x02 (counted from 1; 0 never).
  int stallOutAt = 0;

  // The input report GET_REPORT gives: report ID 3, then these 64 bytes.
  Bytes inputReport = Bytes(64, 0);

  // Every transfer that reached endpoint 0x02 and was taken, in order.
  const std::vector<Bytes>& received() const { return received_; }
  int outTransfers() const { return outTransfers_; }

 private:
  std::vector<Bytes> received_;
  int outTransfers_ = 0;
};

}  // namespace sim
