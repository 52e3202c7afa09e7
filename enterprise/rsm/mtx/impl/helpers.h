#pragma once
// Routines the changer, drive and computer implementations share.
#include <cstdint>
#include <vector>

#include "enterprise/rsm/mtx/include/cartridge_info.h"
#include "enterprise/rsm/mtx/include/device_info.h"
#include "enterprise/rsm/scsi/include/device.h"
#include "enterprise/rsm/scsi/include/read_element_status.h"
#include "enterprise/rsm/scsi/include/report_dencity_support.h"
#include "enterprise/rsm/scsi/include/result.h"

namespace Mtx {

class ConfigurableOperations;
class GetElementStatusOperation;

// Throws the result's error, unchanged, when the result reports sense data.
void RaiseOnSense(const Scsi::Result& result);

// The device's identity from standard INQUIRY and the unit serial number page,
// each sent with a fixed timeout of 300 seconds (no configuration is known yet).
// Either command failing throws its error; no partial record is returned.
DeviceInfo ReadDeviceInfo(Scsi::Device& device);

// The device's identity through its configured inquiry and serial number
// operations; a failed inquiry throws its error. A failed serial number read
// throws only when `serialRequired`, and otherwise leaves `Serial` empty.
DeviceInfo ReadConfiguredDeviceInfo(ConfigurableOperations& operations, Scsi::Device& device, bool serialRequired);

// The cartridge format of the density with the greatest capacity (the earliest
// among equals). kErrorNoMediaFormats when the list is empty.
CartridgeInfo GetCartridgeInfo(const std::vector<Scsi::DensityInfo>& densities);

// The status of the element at `address`, read now through the element status
// operation (current data asked for; its configured decorators may widen the
// request). Throws the operation's error, or kErrorSlotNotFound when the reply
// holds no such element (always for an address above 65535).
inline constexpr Common::ErrorKind kErrorSlotNotFound = 0x1FB0003;
Scsi::ElementStatus GetElementStatus(GetElementStatusOperation& operation, Scsi::Device& device,
                                     std::uint32_t address, bool dvcId);

}  // namespace Mtx
