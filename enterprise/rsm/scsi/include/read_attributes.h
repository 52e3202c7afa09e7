#pragma once
// READ ATTRIBUTE: the medium auxiliary memory (MAM) of a cartridge, as a list
// of attribute identifiers or as attribute values.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "enterprise/rsm/scsi/include/command.h"
#include "enterprise/rsm/scsi/include/result.h"

namespace Scsi {

struct READ_ATTRIBUTE {
    static constexpr std::uint32_t kSize = 16;
};
struct MAM_ATTRIBUTES_LIST {
    static constexpr std::uint32_t kSize = 4;
};
struct MAM_ATTRIBUTES_VALUES_LIST {
    static constexpr std::uint32_t kSize = 4;
};
// The smallest reply buffer of a values command.
inline constexpr std::uint32_t kMinAttributeValuesReplyBytes = 10;
// A values reply that holds the largest attribute there can be (a 5-byte
// header and 65,535 value bytes) behind the 4-byte list header. The walk over
// all attributes reads on from the last one received, so a larger buffer
// would only save requests; this size goes through every host adapter in one
// transfer.
inline constexpr std::uint32_t kMaxAttributeValuesReplyBytes = 4 + 5 + 0xFFFF;

enum class MamAttributeFormat : std::uint32_t { Binary = 0, Ascii = 1, Text = 2, Reserved = 3 };

struct MamAttribute {
    std::uint32_t Identifier = 0;
    bool ReadOnly = false;
    MamAttributeFormat Format = MamAttributeFormat::Binary;
    std::vector<std::uint8_t> Value;

    friend bool operator==(const MamAttribute&, const MamAttribute&) = default;
};
using MamAttributesList = std::vector<MamAttribute>;

// "unknown" for an identifier without a name; never null.
const char* GetMamAttributeName(std::uint32_t identifier);

// Decoders over the reply bytes; neither reads past the span. `complete` tells
// whether the values list ended where its length said.
std::vector<std::uint32_t> DecodeAttributeCodes(std::span<const std::uint8_t> reply);
MamAttributesList DecodeAttributeValues(std::span<const std::uint8_t> reply, bool* complete = nullptr);
std::string DumpReadAttributeCdb(std::span<const std::uint8_t> cdb);
std::string DumpAttributeCodes(std::span<const std::uint8_t> reply);
std::string DumpAttributeValues(std::span<const std::uint8_t> reply);

namespace Commands {

class ReadAttributeCodes : public CommandBase {
public:
    virtual void SetFirstAttributeIdentifier(std::uint16_t identifier) = 0;
    virtual std::vector<std::uint32_t> GetAttributeCodes() const = 0;
};

class ReadAttributesValues : public CommandBase {
public:
    virtual void SetFirstAttributeIdentifier(std::uint16_t identifier) = 0;
    virtual MamAttributesList GetAttributes() const = 0;
    // Reads every attribute, request after request, appending to `attributes`.
    virtual Result::AutoPtr GetAllAttributes(Device& device, std::uint32_t timeoutSeconds,
                                             MamAttributesList& attributes) = 0;
};

}  // namespace Commands
}  // namespace Scsi
