// Finding XFKEY One Key Max pads in the USB sysfs tree and pinning each one
// to the descriptor specimen of a genuine pad. Discovery only reads sysfs and
// stats one node; it never opens a device.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "xfkey/candidate.h"

namespace xfkey {

inline constexpr const char* kSysfsRoot = "/sys/bus/usb/devices";
inline constexpr const char* kDevRoot = "/dev";

// The descriptors of a genuine pad, as lower-case hexadecimal: the sysfs
// "descriptors" attribute (device descriptor and whole configuration) and the
// report descriptors of interfaces 0 to 3.
extern const char* const pinnedUSBDescriptor;
extern const char* const pinnedReportDescriptors[4];

// Every af88:6688 device below sysfsRoot, in name order, each with the
// reasons it does not match the specimen. The only error is a failure to
// list sysfsRoot.
base::Result<std::vector<Candidate>> discover(const std::string& sysfsRoot, const std::string& devRoot);

// The attribute's content without surrounding white space, empty on any error.
std::string readAttribute(const std::string& directory, const std::string& name);

// The lower-case hexadecimal of the file as read, with no error when it is
// byte for byte the expected one and "descriptor differs from pinned
// specimen" otherwise; an unreadable file gives "" and the read error.
base::Partial<std::string> matchDescriptor(const std::string& path, std::string_view expectedHex);

// The one compatible candidate at physicalPath, or the only compatible one
// when physicalPath is empty.
base::Result<Candidate> selectCandidate(const std::vector<Candidate>& list, const std::string& physicalPath);

// Discovers again below the given roots and gives the fresh record of the
// candidate's device, which must equal the candidate field for field.
base::Result<Candidate> revalidateCandidateAt(const std::string& sysfsRoot, const std::string& devRoot,
                                              const Candidate& candidate);
// The same below the real roots, through discover itself and never through
// the replaceable slot: a substituted discovery must not vouch for a node.
base::Result<Candidate> revalidateCandidate(const Candidate& candidate);

using discoverFn = base::Result<std::vector<Candidate>>(const std::string& sysfsRoot, const std::string& devRoot);

// The discovery that the device list and the bound apply use; tests put a
// simulated tree here.
extern std::function<discoverFn> discoverDevices;
// True when discoverDevices holds anything but discover itself: the other
// families then stay out of a run, so a substituted discovery never meets
// real pads beside its simulated ones.
bool discoverDevicesReplaced();

}  // namespace xfkey

namespace xfkey {

// File-system helpers that the node validation shares with discovery.
// readFile reads at most a descriptor's length of a regular file.
base::Result<std::string> readFile(const std::string& path);
// The entries of directory in byte order of their names, "." and ".." left
// out.
base::Result<std::vector<std::string>> listDirectory(const std::string& directory);
// The paths directory/E/rest that exist, for every entry E in name order: the
// glob "directory/*/rest" with directory and rest taken literally, so that a
// bracket or star in a sysfs name can never widen the match.
std::vector<std::string> matchChildren(const std::string& directory, std::string_view rest);

}  // namespace xfkey
