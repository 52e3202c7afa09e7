/*
 * Factories for the configured tape drive operations. Each takes the settings sub-record of its
 * own operation and returns a shared pointer to an operation whose timeout and flags are fixed
 * when it is built.
 */
#pragma once
// The configured operations that act on a tape drive.
#include <memory>

#include "enterprise/rsm/configuration/impl/config.h"
#include "enterprise/rsm/mtx/configuration/include/operations.h"

namespace Mtx {

std::shared_ptr<TestUnitReadyOperation> CreateTestUnitReadyOperation(const Rsm::TimeoutSettings& settings);
// Rewind takes immediate settings, because whether REWIND returns at once decides whether the
// operation polls for its end.
std::shared_ptr<RewindMediaOperation> CreateRewindMediaOperation(const Rsm::ImmediateSettings& settings);
std::shared_ptr<LoadMediaToDriveOperation> CreateLoadMediaToDriveOperation(const Rsm::TimeoutSettings& settings);
// The unload settings supply both START STOP bits along with the timeout.
std::shared_ptr<UnloadMediaFromDriveOperation> CreateUnloadMediaFromDriveOperation(
    const Rsm::UnloadMediaFromDriveSettings& settings);
std::shared_ptr<EraseMediaOperation> CreateEraseMediaOperation(const Rsm::EraseMediaSettings& settings);
std::shared_ptr<GetWriteProtectionInfoOperation> CreateGetWriteProtectionInfoOperation(
    const Rsm::TimeoutSettings& settings);
std::shared_ptr<GetSupportedDensitiesOperation> CreateGetSupportedDensitiesOperation(
    const Rsm::TimeoutSettings& settings);
std::shared_ptr<GetAttributesValuesOperation> CreateGetAttributesValuesOperation(
    const Rsm::GetAttributesValuesSettings& settings);

}  // namespace Mtx
