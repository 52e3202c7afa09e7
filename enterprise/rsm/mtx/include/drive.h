#pragma once
// Mtx::Drive: a tape drive of the changer model. Every action is one or more
// configured operations; a failed one is thrown as the error its result carries.
#include <memory>

#include "enterprise/rsm/mtx/include/cartridge_info.h"
#include "enterprise/rsm/mtx/include/device.h"
#include "enterprise/rsm/mtx/include/media_attributes.h"

namespace Mtx {

class ConfigurableOperations;

class Drive : public Device {
public:
    // False when the drive is not ready (no cartridge, becoming ready...);
    // never throws for a failed command.
    virtual bool TestUnitReady() = 0;
    virtual std::unique_ptr<MediaAttributes> GetMediaAttributes() = 0;
    // From every density the drive supports; kErrorNoMediaFormats when none.
    virtual CartridgeInfo GetCartridgeInfo() = 0;
    virtual void LoadMedia() = 0;
    virtual void UnloadMedia() = 0;
    // Rewind, erase, rewind: only the erase's failure is thrown. `quick`
    // selects a short erase, otherwise a long one.
    virtual void EraseMedia(bool quick) = 0;
    virtual void Rewind() = 0;
};

// Sends nothing; kErrorInvalidArgument ("An invalid argument.") when either
// pointer is null.
std::unique_ptr<Drive> CreateDrive(std::shared_ptr<Scsi::Device> device,
                                   std::shared_ptr<ConfigurableOperations> operations);

}  // namespace Mtx
