/*
 * Declares the factories for changer and identity operations; each call builds a new operation and
 * returns it in shared ownership. Moving media takes ImmediateSettings, changer unload takes
 * UnloadMediaFromChangerSettings, and each other factory takes TimeoutSettings. A caller builds
 * each operation from the matching sub-record of an MTX configuration.
 */
#pragma once
// The configured operations that move media inside a changer, read its mode
// pages, and read any device's identity.
#include <memory>

#include "enterprise/rsm/configuration/impl/config.h"
#include "enterprise/rsm/mtx/configuration/include/operations.h"

namespace Mtx {

std::shared_ptr<MoveMediaOperation> CreateMoveMediaOperation(const Rsm::ImmediateSettings& settings);
std::shared_ptr<ExchangeMediaOperation> CreateExchangeMediaOperation(const Rsm::TimeoutSettings& settings);
std::shared_ptr<InventoryOperation> CreateInventoryOperation(const Rsm::TimeoutSettings& settings);
std::shared_ptr<UnloadMediaFromChangerOperation> CreateUnloadMediaFromChangerOperation(
    const Rsm::UnloadMediaFromChangerSettings& settings);
std::shared_ptr<GetDeviceCapabilitiesPageOperation> CreateGetDeviceCapabilitiesPageOperation(
    const Rsm::TimeoutSettings& settings);
std::shared_ptr<GetDeviceCapabilitiesExPageOperation> CreateGetDeviceCapabilitiesExPageOperation(
    const Rsm::TimeoutSettings& settings);
std::shared_ptr<GetElementAssignmentsPageOperation> CreateGetElementAssignmentsPageOperation(
    const Rsm::TimeoutSettings& settings);
std::shared_ptr<GetDeviceInquiryDataOperation> CreateGetDeviceInquiryDataOperation(
    const Rsm::TimeoutSettings& settings);
std::shared_ptr<GetDeviceSerialNumberOperation> CreateGetDeviceSerialNumberOperation(
    const Rsm::TimeoutSettings& settings);
std::shared_ptr<GetDeviceTypeOperation> CreateGetDeviceTypeOperation(const Rsm::TimeoutSettings& settings);

}  // namespace Mtx
