// Finding XFKEY One Key Max pads in the USB sysfs tree and pinning each one
// to the descriptor specimen of a genuine pad. Discovery only reads sysfs and
// stats one node; it never opens a device. Every look goes through the
// usb::System it is given.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "usb/system.h"
#include "usb/vendors.h"
#include "xfkey/candidate.h"

namespace xfkey {

inline constexpr const char* kSysfsRoot = "/sys/bus/usb/devices";
inline constexpr const char* kDevRoot = "/dev";
inline constexpr const char* kDevCharRoot = "/sys/dev/char";

// Where discovery and the node checks look: the real system's places unless
// a test puts its tree elsewhere.
struct Roots {
  std::string Sysfs = kSysfsRoot;
  std::string Dev = kDevRoot;
  std::string DevChar = kDevCharRoot;
};

// The descriptors of a genuine pad, as lower-case hexadecimal: the sysfs
// "descriptors" attribute (device descriptor and whole configuration) and the
// report descriptors of interfaces 0 to 3.
extern const char* const pinnedUSBDescriptor;
extern const char* const pinnedReportDescriptors[4];

// Every af88:6688 device below sysfsRoot, in name order, each with the
// reasons it does not match the specimen. The only error is a failure to
// list sysfsRoot. seen, when given, keeps the vendor ids read for the other
// discoveries of the run.
base::Result<std::vector<Candidate>> discover(usb::System& system, const std::string& sysfsRoot,
                                              const std::string& devRoot, usb::VendorIDs* seen = nullptr);

// The candidate at physicalPath alone, read afresh, or none when the
// listing of sysfsRoot does not hold it: what selectCandidate weighs for
// that path, without a look at any other device.
base::Result<std::vector<Candidate>> discoverAt(usb::System& system, const std::string& sysfsRoot,
                                                const std::string& devRoot, const std::string& physicalPath);

// Every check of the af88:6688 device at sysfsRoot/entry.
Candidate examineDevice(usb::System& system, const std::string& sysfsRoot, const std::string& entry,
                        const std::string& devRoot);

// The attribute's content without surrounding white space, empty on any error.
std::string readAttribute(usb::System& system, const std::string& directory, const std::string& name);

// The lower-case hexadecimal of the file as read, with no error when it is
// byte for byte the expected one and "descriptor differs from pinned
// specimen" otherwise; an unreadable file gives "" and the read error.
base::Partial<std::string> matchDescriptor(usb::System& system, const std::string& path,
                                           std::string_view expectedHex);

// The one compatible candidate at physicalPath, or the only compatible one
// when physicalPath is empty.
base::Result<Candidate> selectCandidate(const std::vector<Candidate>& list, const std::string& physicalPath);

// Discovers again below the roots and gives the fresh record of the
// candidate's device, which must equal the candidate field for field.
base::Result<Candidate> revalidateCandidate(usb::System& system, const Roots& roots, const Candidate& candidate);

// The paths directory/E/rest that exist, for every entry E in name order: the
// glob "directory/*/rest" with directory and rest taken literally, so that a
// bracket or star in a sysfs name can never widen the match.
std::vector<std::string> matchChildren(usb::System& system, const std::string& directory, std::string_view rest);

}  // namespace xfkey
