#pragma once
// One write-and-read-back run of "Reading/writing.", used for each block size.
#include <cstdint>

#include "enterprise/rsm/scsi/include/device.h"

namespace Hcl {

// Every transfer call of a run moves at most this many bytes.
inline constexpr std::uint32_t kReadWriteChunkBytes = 128 * 1024;

// Erases the tape, writes `dataSize` bytes as a tape archive in blocks of
// `blockSize` through the writer's cache of `transferSize`, reads them back and
// compares them with what was written, writing its lines into the running test
// (Hcl::CurrentTest). A failure ends the test: a Hcl::FatalError or a
// Common::Error leaves the run. The end of the tape while writing is a warning
// and ends the run without reading back.
void TestReadWriteSpeed(const Scsi::DeviceIdentifier& identifier, std::uint64_t dataSize,
                        std::uint32_t blockSize, std::uint32_t transferSize);

}  // namespace Hcl
