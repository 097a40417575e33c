// Finding the devices of one USB family in sysfs, pinning each by its
// descriptors, numbers and sysfs identity, and proving those facts again
// before and after a device node is opened. Every call reaches the system
// only through the usb::System it is given.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/bytes.h"
#include "usb/candidate.h"
#include "usb/family.h"
#include "usb/system.h"

namespace usb {

// Byte limits of the sysfs attributes read.
inline constexpr int kDescriptorsLimit = 512;
inline constexpr int kProductLimit = 128;
inline constexpr int kNumberLimit = 16;
inline constexpr int kDevLimit = 32;

// The Linux character major of usbfs device nodes.
inline constexpr std::uint32_t kUSBDeviceMajor = 189;

// A sysfs device directory name such as 1-4 or 3-1.2; never an interface
// directory (1-2:1.0) or a root hub (usb1).
bool validPhysicalPath(std::string_view name);

class VendorIDs;

// The family's candidates under sysfsRoot in directory name order. An entry
// that is not of the family is passed over (one whose idVendor names a
// vendor the family does not serve before anything else of it is read); one
// that matched and then failed a check fails the whole discovery. seen, when
// given, keeps the vendor ids read for the other discoveries of the run.
base::Result<std::vector<DiscoveredCandidate>> discover(System& system, const Family& family,
                                                        const std::string& sysfsRoot, VendorIDs* seen = nullptr);

// One entry. On failure value is empty (PhysicalPath "") when the entry
// failed before or at the family's product rule, and holds the matched
// Candidate and ProductName when it failed after.
base::Partial<DiscoveredCandidate> inspect(System& system, const Family& family,
                                                 const std::string& sysfsRoot, const std::string& name);

// A decimal attribute of dir in 1..maximum.
base::Result<int> number(System& system, const std::string& dir, const std::string& attribute, int maximum);
// The text of such an attribute as number reads it: digits and at most
// one line end.
base::Result<int> parseNumber(std::span<const std::uint8_t> text, const std::string& attribute, int maximum);

bool validDescriptorHeader(std::span<const std::uint8_t> descriptors, int leastInterfaces);
// The interface walk over the configuration body (the bytes after the
// 9-byte configuration header).
std::optional<interfaceRecords> parseTLVInterfaces(std::span<const std::uint8_t> body, int count);

base::Result<Candidate> MatchCandidate(const Family& family, const std::string& name,
                                       std::span<const std::uint8_t> descriptors);

// Inspects the selected entry again and requires every field to be equal.
base::Result<> revalidate(System& system, const Family& family, const std::string& sysfsRoot,
                          const DiscoveredCandidate& selected);

struct hidrawLocation {
  std::string Node;  // such as hidraw3
  base::Bytes ReportDescriptor;
  std::uint32_t Major = 0;
  std::uint32_t Minor = 0;
};

// The hidraw node of the family's hidraw interface. Once the report
// descriptor was read, its bytes come back with any later error.
base::Partial<hidrawLocation> locateCandidateHidraw(System& system, const Family& family,
                                                          const DiscoveredCandidate& selected);

struct devNumbers {
  std::uint32_t Major = 0;
  std::uint32_t Minor = 0;
};
base::Result<devNumbers> parseDevNumbers(std::string_view text);

// "/dev" for the usbfs root /dev/bus/usb, otherwise the root itself, so a
// test root keeps its hidraw nodes beside its usbfs tree.
std::string hidrawRoot(const std::string& deviceRoot);

base::Result<> checkUSBNode(const struct ::stat& node, const DiscoveredCandidate& selected);
base::Result<> checkHidrawNode(std::uint32_t major, std::uint32_t minor, const struct ::stat& node);

// An open device node and the lstat record taken before it was opened.
// The caller closes fd on every way out (closeNode).
struct openedNode {
  int fd = -1;
  std::string Path;
  struct ::stat NodeStat {};
};

// deviceRoot/BBB/DDD.
std::string usbNodePath(const std::string& deviceRoot, const DiscoveredCandidate& selected);

inline constexpr int kNodeOpenFlags = O_RDWR | O_NOFOLLOW | O_CLOEXEC;

// lstat, the node check, then open with kNodeOpenFlags.
base::Result<openedNode> openUSBNode(System& system, const std::string& deviceRoot,
                                     const DiscoveredCandidate& selected);
base::Result<openedNode> openHidrawNode(System& system, const std::string& deviceRoot,
                                        const hidrawLocation& located);

// The checks after opening: revalidation, then the descriptor and a fresh
// lstat of the path must both be the node examined before opening.
base::Result<> validateOpen(System& system, const Family& family, const std::string& sysfsRoot,
                            const openedNode& node, const DiscoveredCandidate& selected);
// The same for hidraw, without the lock: for a node held, and locked,
// since it was opened and checked.
base::Result<> revalidateHidrawOpen(System& system, const Family& family, const std::string& sysfsRoot,
                                    const openedNode& node, std::uint32_t major, std::uint32_t minor,
                                    const DiscoveredCandidate& selected);
// The same for hidraw, then the exclusive lock that every family takes on
// a node it opens: a node locked elsewhere says the pad is in use.
base::Result<> validateHidrawOpen(System& system, const Family& family, const std::string& sysfsRoot,
                                  const openedNode& node, std::uint32_t major, std::uint32_t minor,
                                  const DiscoveredCandidate& selected);

// Closes fd and joins a close error after err (either may be absent).
std::optional<base::Error> closeNode(System& system, int fd, std::optional<base::Error> err);

// Lexical path join and cleaning, as the sysfs and /dev paths are built.
std::string joinPath(std::string_view dir, std::string_view name);
std::string cleanPath(std::string_view path);
// Whether root names a place from the file system's root, as every sysfs
// and device root must, so that no run depends on its working directory.
bool absoluteRoot(std::string_view root);

}  // namespace usb
