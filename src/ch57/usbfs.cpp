/*
 * Describes the 8890's usbfs traffic as constant data: the permitted control requests, then the
 * shape that joins them to the interface, endpoint, timeout, report size and refusal messages.
 */
#include "ch57/usbfs.h"

#include <array>

#include "ch57/device_messages.h"

namespace ch57 {

namespace {

// In 0x0103 the high byte is the report type and the low byte the report ID.
constexpr std::array<usb::ControlRequest, 3> kControls{{
    {0x81, 6, 0x2200, kVendorReportDescriptorSize},  // the report descriptor
    {0xA1, 1, 0x0103, kGetReportSize},                // input report 3
    {0xA1, 1, 0x0203, kGetReportSize},                // output report 3
}};

}  // namespace

const usb::UsbfsShape k8890Usbfs{
    kVendorInterface8890,
    kUSBTimeoutMilliseconds,
    kControls,
    kOutEndpoint8890,
    kBulkReportSize,
    msg::kRefusedControl,
    msg::kRefusedBulk,
    msg::kRefusedClaim,
    msg::kRefusedRelease,
    msg::kRefusedDetach,
    msg::kRefusedAttach,
};

}  // namespace ch57
