#pragma once
// Builds the changer's capability objects from its mode pages.
#include <memory>

#include "enterprise/rsm/mtx/configuration/include/operations.h"
#include "enterprise/rsm/mtx/include/capabilities.h"

namespace Mtx {

// Reads page 1Fh; throws the read's error and builds nothing when it fails.
std::shared_ptr<ChangerCapabilities> ReadChangerCapabilities(GetDeviceCapabilitiesPageOperation& operation,
                                                             Scsi::Device& device);
// Reads subpage 1Fh/41h; never throws a device's error: a failed read (a
// result with sense data or a Common::Error thrown below) gives an object
// whose IsValid is false and whose flags are all false.
std::shared_ptr<ExtendedChangerCapabilities> ReadExtendedChangerCapabilities(
    GetDeviceCapabilitiesExPageOperation& operation, Scsi::Device& device);

}  // namespace Mtx
