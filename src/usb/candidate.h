// A USB device of one family as the shared Linux discovery pins it: its raw
// descriptor facts, its sysfs identity and its bus and device numbers. The
// CH57x and SayoDevice families use these records; fields that only one of
// them fills stay zero for the other and still take part in every equality.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace usb {

struct CandidateEndpoint {
  std::uint8_t Address = 0;
  std::uint8_t Attributes = 0;
  std::uint16_t MaxPacketSize = 0;
  std::uint8_t Interval = 0;
  bool operator==(const CandidateEndpoint&) const = default;
};

struct CandidateInterface {
  std::uint8_t Number = 0;
  std::uint8_t AlternateSetting = 0;
  std::uint8_t Class = 0;
  std::uint8_t Subclass = 0;
  std::uint8_t Protocol = 0;
  std::uint16_t HIDVersion = 0;
  std::uint16_t ReportDescriptorLength = 0;
  CandidateEndpoint Endpoint;
  bool operator==(const CandidateInterface&) const = default;
};

struct Candidate {
  std::string PhysicalPath;
  std::uint16_t VID = 0;
  std::uint16_t PID = 0;
  std::uint16_t Revision = 0;
  std::uint8_t Configuration = 0;
  std::uint8_t VendorInterface = 0;  // SayoDevice only
  std::array<CandidateInterface, 4> Interfaces{};
  bool operator==(const Candidate&) const = default;
};

struct DiscoveredCandidate : Candidate {
  std::string ProductName;
  std::string SysfsPath;
  int BusNumber = 0;
  int DeviceNumber = 0;
  bool Bootloader = false;  // SayoDevice only
  std::array<std::uint64_t, 2> identity{};  // st_dev, st_ino of the device directory
  bool operator==(const DiscoveredCandidate&) const = default;
};

}  // namespace usb
