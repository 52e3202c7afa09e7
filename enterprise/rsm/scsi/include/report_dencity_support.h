#pragma once
// REPORT DENSITY SUPPORT: the recording densities of a tape drive, or with the
// MEDIUM TYPE bit the medium types it accepts.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "enterprise/rsm/scsi/include/command.h"
#include "enterprise/rsm/scsi/include/result.h"

namespace Scsi {

inline constexpr Common::ErrorKind kErrorInvalidDensityReply = 0x1E3001F;

struct REPORT_DENSITY_SUPPORT {
    static constexpr std::uint32_t kSize = 10;
};
struct DENSITY_SUPPORT_HEADER {
    static constexpr std::uint32_t kSize = 4;
};
inline constexpr std::size_t kDensityDescriptorBytes = 52;
inline constexpr std::size_t kMediumTypeDescriptorBytes = 56;
// The probe's allocation length, and the least a sized command asks for.
inline constexpr std::uint16_t kDensityProbeBytes = 4096;

struct DensityInfo {
    std::uint8_t PrimaryDensityCode = 0;
    std::uint8_t SecondaryDensityCode = 0;
    bool WriteToMediaOk = false;
    bool Default = false;
    std::uint32_t BitsPerMm = 0;
    std::uint16_t MediaWidth = 0;
    std::uint16_t Tracks = 0;
    std::uint32_t Capacity = 0;
    std::string AssigningOrganization;
    std::string DensityName;
    std::string Description;
};

struct MediaInfo {
    std::uint32_t MediumType = 0;
    std::array<std::uint8_t, 9> PrimaryDensityCodes{};
    std::uint16_t MediaWidth = 0;
    std::uint16_t MediumLength = 0;
    std::string AssigningOrganization;
    std::string MediumTypeName;
    std::string Description;
};

// Decoders over the reply bytes; each throws kind 0x1E3001F on an invalid reply.
std::vector<DensityInfo> DecodeDensities(std::span<const std::uint8_t> reply);
std::vector<MediaInfo> DecodeMediumTypes(std::span<const std::uint8_t> reply);
std::string DumpReportDensityCdb(std::span<const std::uint8_t> cdb);
// The medium-type layout when `mediumTypes`, else the density layout.
std::string DumpDensityReply(std::span<const std::uint8_t> reply, bool mediumTypes);

namespace Commands {

class ReportDencitySupport : public CommandBase {
public:
    virtual void SetMedia(bool media) = 0;
    virtual std::vector<DensityInfo> GetDencities() const = 0;
    virtual Result::AutoPtr AdjustAllocationLength(Device& device, std::uint32_t timeoutSeconds) = 0;
};

class ReportMediumTypeSupport : public CommandBase {
public:
    virtual void SetMedia(bool media) = 0;
    virtual std::vector<MediaInfo> GetMediumTypes() const = 0;
};

}  // namespace Commands
}  // namespace Scsi
