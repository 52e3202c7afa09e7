#pragma once
// READ ELEMENT STATUS: the state of a changer's elements, their volume tags and
// the identity of the drives in its data transfer elements.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "enterprise/rsm/scsi/include/command.h"
#include "enterprise/rsm/scsi/include/result.h"

namespace Scsi {

inline constexpr Common::ErrorKind kErrorInvalidElementStatusReply = 0x1E3001E;

struct READ_ELEMENT_STATUS {
    static constexpr std::uint32_t kSize = 12;
};
struct ELEMENT_STATUS_DATA_HEADER {
    static constexpr std::uint32_t kSize = 8;
};

// Element type codes of the reply's pages.
inline constexpr std::uint8_t kElementMediumTransport = 1;
inline constexpr std::uint8_t kElementStorage = 2;
inline constexpr std::uint8_t kElementImportExport = 3;
inline constexpr std::uint8_t kElementDataTransfer = 4;

// Room the command reserves: the data header, and per requested element.
inline constexpr std::uint32_t kElementStatusHeaderBytes = 8;
inline constexpr std::uint32_t kElementStatusBytesPerElement = 130;
// The largest value CDB bytes 7-9 can carry.
inline constexpr std::uint32_t kMaxElementStatusAllocationLength = 0xFFFFFF;

struct ElementStatus {
    std::uint32_t Type = 0;
    std::uint16_t ElementAddress = 0;
    bool IsFull = false;
    bool IsException = false;
    bool IsMediaAccessible = false;
    bool IsMediaPlacedByOperator = false;
    bool IsExportEnabled = false;
    bool IsImportEnabled = false;
    bool IsCmc = false;
    bool IsOir = false;
    std::string PrimaryTag;
    std::string AlternateTag;
    std::string VendorId;
    std::string ProductId;
    std::string SerialNumber;
    std::uint32_t MediaType = 0;

    friend bool operator==(const ElementStatus&, const ElementStatus&) = default;
};

// A part of the reply: its offset and length inside the reply.
struct ReplyView {
    std::size_t offset = 0;
    std::size_t length = 0;
};

struct ElementDescriptorParts {
    ReplyView descriptor;  // the 12 fixed bytes
    std::optional<ReplyView> primaryTag;
    std::optional<ReplyView> alternateTag;
    std::optional<ReplyView> identificationHeader;
    std::optional<ReplyView> t10Identifier;
    std::optional<ReplyView> asciiIdentifier;
    std::optional<ReplyView> remainder;
};

struct ElementStatusPage {
    ReplyView header;
    std::vector<ElementDescriptorParts> descriptors;
};

struct ElementStatusReply {
    std::optional<ReplyView> header;
    std::vector<ElementStatusPage> pages;
    std::optional<ReplyView> trailing;
};

// The parse never reaches past `reply`; a short or inconsistent reply yields
// fewer pages and descriptors.
ElementStatusReply ParseElementStatusReply(std::span<const std::uint8_t> reply);
// One record per descriptor, in reply order.
std::vector<ElementStatus> DecodeElementStatus(std::span<const std::uint8_t> reply);
std::string DumpElementStatusReply(std::span<const std::uint8_t> reply);
std::string DumpReadElementStatusCdb(std::span<const std::uint8_t> cdb);

namespace Commands {

class ReadElementStatus : public CommandBase {
public:
    virtual void SetVolTag(bool volTag) = 0;
    virtual void SetElementType(std::uint8_t elementType) = 0;
    virtual void SetStartingElementAddress(std::uint16_t address) = 0;
    // Also raises the allocation length to 130 bytes per element plus 8.
    virtual void SetNumberOfElements(std::uint16_t count) = 0;
    virtual void SetCurData(bool curData) = 0;
    virtual void SetDvcId(bool dvcId) = 0;
    virtual std::vector<ElementStatus> GetElementStatus() const = 0;
    // Runs a probe with the same range and raises the allocation length to what
    // the device reports, clamped to the 24-bit field; returns the probe's result.
    virtual Result::AutoPtr AdjustAllocationLength(Device& device, std::uint32_t timeoutSeconds) = 0;
};

}  // namespace Commands
}  // namespace Scsi
