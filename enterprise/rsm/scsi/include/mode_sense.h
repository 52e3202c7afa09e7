#pragma once
// MODE SENSE(6): the command, its parameter header and the changer pages read
// through it (element address assignment, device capabilities and the
// extended device capabilities subpage).
#include <cstdint>
#include <span>
#include <string>

#include "enterprise/rsm/scsi/include/command.h"

namespace Scsi {

inline constexpr Common::ErrorKind kErrorInvalidModeSenseReply = 0x1E30020;

struct MODE_SENSE {
    static constexpr std::uint32_t kSize = 6;
};
struct MODE_SENSE_HEADER {
    static constexpr std::uint32_t kSize = 4;
};
// Every MODE SENSE command keeps a reply buffer of this size.
inline constexpr std::uint32_t kModeSenseReplyBytes = 255;

// Selected pages: page code × 256 + subpage code.
inline constexpr std::uint32_t kPageElementAddressAssignment = 0x1D00;
inline constexpr std::uint32_t kPageDeviceCapabilities = 0x1F00;
inline constexpr std::uint32_t kPageDeviceCapabilitiesEx = 0x1F41;
inline constexpr std::size_t kElementPageBytes = 20;
inline constexpr std::size_t kCapabilitiesPageBytes = 20;
inline constexpr std::size_t kCapabilitiesExPageBytes = 19;

struct ModeParameterHeader {
    std::uint32_t MediumType = 0;
    std::uint8_t Speed = 0;
    std::uint8_t BufferedMode = 0;
    bool WriteProtected = false;
};

struct ElementAddressAssignments {
    std::uint16_t MediumTransportStart = 0;
    std::uint16_t NumMediumTransport = 0;
    std::uint16_t StorageStart = 0;
    std::uint16_t NumStorage = 0;
    std::uint16_t ImportExportStart = 0;
    std::uint16_t NumImportExport = 0;
    std::uint16_t DataTransferStart = 0;
    std::uint16_t NumDataTransfer = 0;
};

// Two-bit medium access capability code.
using MediumAccessCapability = std::uint32_t;
const char* GetMediumAccessCapabilityName(MediumAccessCapability code);

struct DeviceCapabilities {
    std::uint8_t S2c = 0, VolumeTagReaderPresent = 0, AutoCleanEnabled = 0;
    std::uint8_t MediumTransportElementExist = 0, StorageElementExist = 0, ImportExportElementExist = 0,
                 DriveElementExist = 0;
    std::uint8_t TransportToTransport = 0, TransportToStorage = 0, TransportToImport = 0, TransportToDrive = 0;
    std::uint8_t StorageToTransport = 0, StorageToStorage = 0, StorageToImport = 0, StorageToDrive = 0;
    std::uint8_t ImportToTransport = 0, ImportToStorage = 0, ImportToImport = 0, ImportToDrive = 0;
    std::uint8_t DriveToTransport = 0, DriveToStorage = 0, DriveToImport = 0, DriveToDrive = 0;
    std::uint8_t TransportAndTransport = 0, TransportAndStorage = 0, TransportAndImport = 0, TransportAndDrive = 0;
    std::uint8_t StorageAndTransport = 0, StorageAndStorage = 0, StorageAndImport = 0, StorageAndDrive = 0;
    std::uint8_t ImportAndTransport = 0, ImportAndStorage = 0, ImportAndImport = 0, ImportAndDrive = 0;
    std::uint8_t DriveAndTransport = 0, DriveAndStorage = 0, DriveAndImport = 0, DriveAndDrive = 0;
    MediumAccessCapability TransportToRa = 0, StorageToRa = 0, ImportToRa = 0, DriveToRa = 0;
    MediumAccessCapability TransportToWa = 0, StorageToWa = 0, ImportToWa = 0, DriveToWa = 0;
};

struct DeviceCapabilitiesEx {
    std::uint8_t AbilityToDetectMediumPresenseInImport = 0;
    std::uint8_t RequiredManualOpeningClosedImport = 0;
    std::uint8_t RequiredManualClosingOpenedImport = 0;
    std::uint8_t MoveOpensImport = 0;
    std::uint8_t MoveClosesImport = 0;
    std::uint8_t SecuresMoveToImportWhenPreventedMediaRemoval = 0;
    std::uint8_t UsesMagazinesForStorage = 0;
    std::uint8_t UsesMagazinesForImport = 0;
    std::uint8_t UsesTraysForMedia = 0;
    std::uint8_t NeedReturnMediumToSource = 0;
    std::uint8_t RequiredToFreeDrivesBeforeAccessDoor = 0;
    std::uint8_t SecuresDoorWhenPreventedMediaRemoval = 0;
    std::uint8_t SecuresImportWhenPreventedMediaRemoval = 0;
    std::uint8_t TrueExchange = 0;
    std::uint8_t PreEjectPositionRequired = 0;
    std::uint8_t ExtendBeforeMoveToDrive = 0;
    std::uint8_t EjectBeforeMoveFromDrive = 0;
    std::uint8_t UnassignedCleaningStorage = 0;
};

// Decoders and dumps over the reply bytes; none reads past the span.
ModeParameterHeader DecodeModeParameterHeader(std::span<const std::uint8_t> reply);
std::string DumpModeSenseCdb(std::span<const std::uint8_t> cdb);
std::string DumpModeSenseData(std::span<const std::uint8_t> reply, std::uint32_t selectedPage);

// Where the page of `pageBytes` bytes starts after the header and the block
// descriptors; throws kind 0x1E30020 at `site` when it does not lie in the reply.
std::span<const std::uint8_t> FindModePage(std::span<const std::uint8_t> reply, std::size_t pageBytes,
                                           const Common::ErrorSite& site);
// Conversions of a found page; each throws kind 0x1E30020 when the page's own
// header is not the one expected.
ElementAddressAssignments ConvertToElementAssignments(std::span<const std::uint8_t> page);
DeviceCapabilities ConvertToDeviceCapabilities(std::span<const std::uint8_t> page);
DeviceCapabilitiesEx ConvertToDeviceCapabilitiesEx(std::span<const std::uint8_t> page);
// Page texts inside the data dump; they report and never throw.
std::string DumpElementAssignmentsPage(std::span<const std::uint8_t> page);
std::string DumpDeviceCapabilitiesPage(std::span<const std::uint8_t> page);
std::string DumpDeviceCapabilitiesExPage(std::span<const std::uint8_t> page);

namespace Commands {

class ModeSense : public CommandBase {
public:
    virtual void SetPageCode(std::uint32_t code) = 0;
    virtual void SetReturnBlockDescriptors(bool returnDescriptors) = 0;
    virtual void SetPageControl(std::uint8_t pageControl) = 0;
    virtual ModeParameterHeader GetHeader() const = 0;
};

class ModeSenseElementAssignments : public CommandBase {
public:
    virtual void SetPageControl(std::uint8_t pageControl) = 0;
    virtual ElementAddressAssignments GetElementAssignments() const = 0;
};

class ModeSenseDeviceCapabilities : public CommandBase {
public:
    virtual void SetPageControl(std::uint8_t pageControl) = 0;
    virtual DeviceCapabilities GetDeviceCapabilities() const = 0;
};

class ModeSenseDeviceCapabilitiesEx : public CommandBase {
public:
    virtual void SetPageControl(std::uint8_t pageControl) = 0;
    virtual DeviceCapabilitiesEx GetDeviceCapabilitiesEx() const = 0;
};

}  // namespace Commands
}  // namespace Scsi
