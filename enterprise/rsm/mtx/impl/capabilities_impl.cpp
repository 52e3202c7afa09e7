// The changer's capability objects: immutable copies of the decoded device
// capabilities page and extended device capabilities subpage.
#include "enterprise/rsm/mtx/impl/capabilities_impl.h"

#include "enterprise/rsm/mtx/impl/helpers.h"

namespace Mtx {
namespace {

using Flag = std::uint8_t Scsi::DeviceCapabilities::*;

// The nine page 1Fh flags one kind of transport answers from, in getter order.
struct TransportFlags {
    // Pointers to members of the decoded page. Each getter of TransportingCapabilitiesImpl reads
    // the one at its own position, so ExchangeCapabilitiesImpl::StorageToDrive answers
    // StorageAndDrive.
    Flag storageToStorage, storageToImport, storageToDrive;
    Flag importToStorage, importToImport, importToDrive;
    Flag driveToStorage, driveToImport, driveToDrive;
};

// Moves between element types: bytes 5 to 7 of page 1Fh.
constexpr TransportFlags kMoveFlags{
    &Scsi::DeviceCapabilities::StorageToStorage, &Scsi::DeviceCapabilities::StorageToImport,
    &Scsi::DeviceCapabilities::StorageToDrive,   &Scsi::DeviceCapabilities::ImportToStorage,
    &Scsi::DeviceCapabilities::ImportToImport,   &Scsi::DeviceCapabilities::ImportToDrive,
    &Scsi::DeviceCapabilities::DriveToStorage,   &Scsi::DeviceCapabilities::DriveToImport,
    &Scsi::DeviceCapabilities::DriveToDrive};
// Exchanges between element types: bytes 13 to 15 of page 1Fh.
constexpr TransportFlags kExchangeFlags{
    &Scsi::DeviceCapabilities::StorageAndStorage, &Scsi::DeviceCapabilities::StorageAndImport,
    &Scsi::DeviceCapabilities::StorageAndDrive,   &Scsi::DeviceCapabilities::ImportAndStorage,
    &Scsi::DeviceCapabilities::ImportAndImport,   &Scsi::DeviceCapabilities::ImportAndDrive,
    &Scsi::DeviceCapabilities::DriveAndStorage,   &Scsi::DeviceCapabilities::DriveAndImport,
    &Scsi::DeviceCapabilities::DriveAndDrive};

// One kind of transport (moves or exchanges) over a copy of the whole page.
template <const TransportFlags& Flags>
class TransportingCapabilitiesImpl final : public MediaTransportingCapabilities {
public:
    // Keeps its own copy of the whole record, so it stays usable after the caller's record is
    // gone.
    explicit TransportingCapabilitiesImpl(const Scsi::DeviceCapabilities& record) : record_(record) {}

    // Each getter just picks its table entry; the two aliases below share this code and differ
    // only in the table.
    bool StorageToStorage() const override { return Answer(Flags.storageToStorage); }
    bool StorageToImport() const override { return Answer(Flags.storageToImport); }
    bool StorageToDrive() const override { return Answer(Flags.storageToDrive); }
    bool ImportToStorage() const override { return Answer(Flags.importToStorage); }
    bool ImportToImport() const override { return Answer(Flags.importToImport); }
    bool ImportToDrive() const override { return Answer(Flags.importToDrive); }
    bool DriveToStorage() const override { return Answer(Flags.driveToStorage); }
    bool DriveToImport() const override { return Answer(Flags.driveToImport); }
    bool DriveToDrive() const override { return Answer(Flags.driveToDrive); }

private:
    // A flag counts as set for any nonzero byte, not only for 1.
    bool Answer(Flag flag) const { return record_.*flag != 0; }

    // The whole page, even though this object answers only nine of its flags.
    Scsi::DeviceCapabilities record_;
};

using MoveCapabilitiesImpl = TransportingCapabilitiesImpl<kMoveFlags>;
using ExchangeCapabilitiesImpl = TransportingCapabilitiesImpl<kExchangeFlags>;

// Answers from values taken once at construction; nothing here reads the device again.
class ChangerCapabilitiesImpl final : public ChangerCapabilities {
public:
    // The record is copied twice, once into each transport object, and the two single flags are
    // reduced to bools at once.
    explicit ChangerCapabilitiesImpl(const Scsi::DeviceCapabilities& record)
        : move_(record),
          exchange_(record),
          volumeTagReader_(record.VolumeTagReaderPresent != 0),
          autoClean_(record.AutoCleanEnabled != 0) {}

    // These return references into this object, usable only while it lives; callers reach it
    // through the shared_ptr the Read functions return.
    const MediaTransportingCapabilities& GetMoveCapabilities() const override { return move_; }
    const MediaTransportingCapabilities& GetExchangeCapabilities() const override { return exchange_; }
    bool IsVolumeTagReaderPresent() const override { return volumeTagReader_; }
    bool IsAutoCleanEnabled() const override { return autoClean_; }

private:
    // Built from the same record before the two bools, in declaration order, which matches the
    // initializer list.
    MoveCapabilitiesImpl move_;
    ExchangeCapabilitiesImpl exchange_;
    bool volumeTagReader_;
    bool autoClean_;
};

// Holds the subpage record together with whether reading it succeeded; the getters other than
// IsValid read only the record.
class ExtendedChangerCapabilitiesImpl final : public ExtendedChangerCapabilities {
public:
    // An invalid object answers false everywhere, whatever the record holds.
    ExtendedChangerCapabilitiesImpl(const Scsi::DeviceCapabilitiesEx& record, bool valid)
        : record_(valid ? record : Scsi::DeviceCapabilitiesEx{}), valid_(valid) {}

    bool IsValid() const override { return valid_; }
    bool AbilityToDetectMediumPresenseInImport() const override {
        return record_.AbilityToDetectMediumPresenseInImport != 0;
    }
    bool RequiredManualOpeningClosedImport() const override { return record_.RequiredManualOpeningClosedImport != 0; }
    bool RequiredManualClosingOpenedImport() const override { return record_.RequiredManualClosingOpenedImport != 0; }
    bool MoveOpensImport() const override { return record_.MoveOpensImport != 0; }
    bool MoveClosesImport() const override { return record_.MoveClosesImport != 0; }
    bool SecuresMoveToImportWhenPreventedMediaRemoval() const override {
        return record_.SecuresMoveToImportWhenPreventedMediaRemoval != 0;
    }
    bool UsesMagazinesForStorage() const override { return record_.UsesMagazinesForStorage != 0; }
    bool UsesMagazinesForImport() const override { return record_.UsesMagazinesForImport != 0; }
    bool UsesTraysForMedia() const override { return record_.UsesTraysForMedia != 0; }
    bool RequiredToFreeDrivesBeforeAccessDoor() const override {
        return record_.RequiredToFreeDrivesBeforeAccessDoor != 0;
    }
    bool PreEjectPositionRequired() const override { return record_.PreEjectPositionRequired != 0; }
    bool TrueExchange() const override { return record_.TrueExchange != 0; }
    bool ExtendBeforeMoveToDrive() const override { return record_.ExtendBeforeMoveToDrive != 0; }
    bool EjectBeforeMoveFromDrive() const override { return record_.EjectBeforeMoveFromDrive != 0; }
    bool UnassignedCleaningStorage() const override { return record_.UnassignedCleaningStorage != 0; }

private:
    // Never re-read: IsValid and every flag are fixed when the object is built.
    Scsi::DeviceCapabilitiesEx record_;
    bool valid_;
};

}  // namespace

// The record starts value-initialized, so any field the operation leaves alone reads as 0, that is
// false.
std::shared_ptr<ChangerCapabilities> ReadChangerCapabilities(GetDeviceCapabilitiesPageOperation& operation,
                                                             Scsi::Device& device) {
    Scsi::DeviceCapabilities record{};
    // The read's result goes to RaiseOnSense before make_shared, so when that throws there is no
    // capabilities object for the caller to cache.
    RaiseOnSense(*operation.GetDeviceCapabilitiesPage(device, record));
    return std::make_shared<ChangerCapabilitiesImpl>(record);
}

std::shared_ptr<ExtendedChangerCapabilities> ReadExtendedChangerCapabilities(
    GetDeviceCapabilitiesExPageOperation& operation, Scsi::Device& device) {
    Scsi::DeviceCapabilitiesEx record{};
    // A device that cannot describe its import/export element is treated as
    // one that needs it opened by command; the error only goes to the trace.
    bool valid = false;
    // The try covers both the operation and the tracing of its sense.
    try {
        // The result is kept only for this check; sense is traced and otherwise ignored.
        const Scsi::Result::AutoPtr result = operation.GetDeviceCapabilitiesExPage(device, record);
        // Only a result without sense sets valid; sense is traced, not thrown.
        if (result->HasSense())
            Scsi::TraceError(*result);
        else
            valid = true;
    } catch (const Common::Error&) {
        // Only Common::Error is caught; an exception of any other type still leaves this function.
        valid = false;
    }
    // A record partly filled before a failure is not kept: with valid false, the constructor
    // replaces it with an empty one.
    return std::make_shared<ExtendedChangerCapabilitiesImpl>(record, valid);
}

}  // namespace Mtx
