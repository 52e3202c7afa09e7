#pragma once
// The element status operation of one device: READ ELEMENT STATUS, wrapped in
// the decorators the device's quirks ask for.
#include <memory>

#include "enterprise/rsm/configuration/impl/config.h"
#include "enterprise/rsm/mtx/configuration/include/operations.h"

namespace Mtx {

// The simple operation, then override_curdata, disable_drive_info and
// all_elements around it, each only when its setting is on.
std::shared_ptr<GetElementStatusOperation> CreateGetElementStatusOperation(
    const Rsm::GetElementStatusSettings& settings);

// The decorators on their own. Each throws kind 0x1FB0001 "An invalid
// argument." when `wrapped` is empty.
std::shared_ptr<GetElementStatusOperation> WithOverrideCurdata(std::shared_ptr<GetElementStatusOperation> wrapped);
std::shared_ptr<GetElementStatusOperation> WithDisabledDriveInfo(std::shared_ptr<GetElementStatusOperation> wrapped);
std::shared_ptr<GetElementStatusOperation> WithAllElements(std::shared_ptr<GetElementStatusOperation> wrapped);

}  // namespace Mtx
