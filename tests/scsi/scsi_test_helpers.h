#pragma once
// Small helpers shared by the SCSI tests: looking into error chains and
// building sense records.
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "core/common/error.h"
#include "enterprise/rsm/scsi/include/command_buffer.h"

namespace ScsiTest {

struct RecordView {
    Common::ErrorKind kind;
    std::string text;
};

// The records of an error chain, head first.
inline std::vector<RecordView> Records(const Common::Error& error) {
    std::vector<RecordView> records;
    for (const Common::ErrorRecord* record = error.chain; record && record->kind != 0; record = record->next) {
        String text;
        record->type->GetText(text, record);
        records.push_back({record->kind, Common::ToUtf8(text)});
    }
    return records;
}

// A fixed-format record with the given key, ASC and ASCQ (response code 70h).
inline Scsi::SENSE_DATA FixedSense(std::uint8_t key, std::uint8_t asc, std::uint8_t ascq) {
    Scsi::SENSE_DATA sense;
    sense.bytes[0] = 0x70;
    sense.bytes[2] = key;
    sense.bytes[7] = 10;
    sense.bytes[12] = asc;
    sense.bytes[13] = ascq;
    return sense;
}

inline Scsi::CommandBuffer Buffer(std::vector<std::uint8_t> bytes) {
    Scsi::CommandBuffer buffer;
    buffer.length = static_cast<std::uint32_t>(bytes.size());
    buffer.bytes = std::move(bytes);
    return buffer;
}

}  // namespace ScsiTest
