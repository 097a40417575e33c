// The tracing layer over a probeOps record: every call goes through to the
// record underneath unchanged and is written to the tracer as it returns.
// The bytes each kind puts into a line are laid out here, beside the
// readers a replay uses to give the recorded values back.
#pragma once

#include <sys/stat.h>

#include <optional>
#include <vector>

#include "base/text.h"
#include "base/trace.h"
#include "usb/probe_ops.h"

namespace usb {

probeOps traced(probeOps ops, base::Tracer& tracer);
// The real record as it is, or traced when --verbose made a tracer active.
probeOps withActiveTrace(probeOps ops);

// What each request kind puts into a line's sent bytes, shared by the
// tracer and a replay so that the two can never disagree.
base::Bytes TraceNumber(std::uint64_t value);
base::Bytes OpenRequest(int flags, mode_t mode);
base::Bytes ControlSetup(const usbControlTransfer& transfer);
base::Bytes BulkOut(const usbBulkTransfer& transfer);
base::Bytes ReportInRequest(std::size_t bufferSize, int timeoutMilliseconds);

// The status fields the node checks read: mode, device, inode, the device
// a node stands for, owner, group, links and size.
base::Bytes StatBytes(const struct ::stat& info);
std::optional<struct ::stat> StatFromBytes(const base::Bytes& bytes);
base::Bytes DirEntryBytes(const std::vector<DirEntry>& entries);
std::optional<std::vector<DirEntry>> DirEntriesFromBytes(const base::Bytes& bytes);

}  // namespace usb
