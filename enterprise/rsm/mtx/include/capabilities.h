#pragma once
// What a changer's robot can do, from its device capabilities page (1Fh) and
// its extended device capabilities subpage (1Fh/41h). Read-only objects built
// by the changer; getters send nothing.
#include "core/common/non_copyable.h"

namespace Mtx {

// Between which element types a cartridge can be moved (or exchanged).
class MediaTransportingCapabilities : private Common::NonCopyable {
public:
    virtual ~MediaTransportingCapabilities() = default;
    virtual bool StorageToStorage() const = 0;
    virtual bool StorageToImport() const = 0;
    virtual bool StorageToDrive() const = 0;
    virtual bool ImportToStorage() const = 0;
    virtual bool ImportToImport() const = 0;
    virtual bool ImportToDrive() const = 0;
    virtual bool DriveToStorage() const = 0;
    virtual bool DriveToImport() const = 0;
    virtual bool DriveToDrive() const = 0;
};

class ChangerCapabilities : private Common::NonCopyable {
public:
    virtual ~ChangerCapabilities() = default;
    // The references stay valid as long as this object lives.
    virtual const MediaTransportingCapabilities& GetMoveCapabilities() const = 0;
    virtual const MediaTransportingCapabilities& GetExchangeCapabilities() const = 0;
    virtual bool IsVolumeTagReaderPresent() const = 0;
    virtual bool IsAutoCleanEnabled() const = 0;
};

class ExtendedChangerCapabilities : private Common::NonCopyable {
public:
    virtual ~ExtendedChangerCapabilities() = default;
    // True when the subpage was read; otherwise every other getter is false.
    virtual bool IsValid() const = 0;
    virtual bool AbilityToDetectMediumPresenseInImport() const = 0;
    virtual bool RequiredManualOpeningClosedImport() const = 0;
    virtual bool RequiredManualClosingOpenedImport() const = 0;
    virtual bool MoveOpensImport() const = 0;
    virtual bool MoveClosesImport() const = 0;
    virtual bool SecuresMoveToImportWhenPreventedMediaRemoval() const = 0;
    virtual bool UsesMagazinesForStorage() const = 0;
    virtual bool UsesMagazinesForImport() const = 0;
    virtual bool UsesTraysForMedia() const = 0;
    virtual bool RequiredToFreeDrivesBeforeAccessDoor() const = 0;
    virtual bool PreEjectPositionRequired() const = 0;
    virtual bool TrueExchange() const = 0;
    virtual bool ExtendBeforeMoveToDrive() const = 0;
    virtual bool EjectBeforeMoveFromDrive() const = 0;
    virtual bool UnassignedCleaningStorage() const = 0;
};

}  // namespace Mtx
