#pragma once
// One device's operation set: the nineteen operations, each configured from
// its sub-record of the device's MTX configuration (timeouts and flags).
#include <memory>

#include "enterprise/rsm/configuration/impl/config.h"
#include "enterprise/rsm/mtx/configuration/include/operations.h"

namespace Mtx {

class ConfigurableOperations : public EraseMediaOperation,
                               public ExchangeMediaOperation,
                               public GetAttributesValuesOperation,
                               public GetDeviceCapabilitiesExPageOperation,
                               public GetDeviceCapabilitiesPageOperation,
                               public GetDeviceInquiryDataOperation,
                               public GetDeviceSerialNumberOperation,
                               public GetDeviceTypeOperation,
                               public GetElementAssignmentsPageOperation,
                               public GetElementStatusOperation,
                               public GetSupportedDensitiesOperation,
                               public GetWriteProtectionInfoOperation,
                               public InventoryOperation,
                               public LoadMediaToDriveOperation,
                               public MoveMediaOperation,
                               public RewindMediaOperation,
                               public TestUnitReadyOperation,
                               public UnloadMediaFromChangerOperation,
                               public UnloadMediaFromDriveOperation {
public:
    // The settings the set was built from, as they were then (callers read
    // flags no operation consumes, such as move_media.immediate).
    virtual const Rsm::MtxConfiguration& GetConfiguration() const = 0;
};

// Builds the set; the configuration is copied, so later changes to it do not
// reach the operations.
std::shared_ptr<ConfigurableOperations> CreateConfigurableOperations(const Rsm::MtxConfiguration& configuration);

}  // namespace Mtx
