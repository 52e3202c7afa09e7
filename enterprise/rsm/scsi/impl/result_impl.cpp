// Results of SCSI commands: the sense data a device returned, classified by the
// predicates, and the error chain built from it.
#include <algorithm>

#include "core/common/message_catalog.h"
#include "enterprise/rsm/scsi/impl/unit_site.h"
#include "logging/include/tracer.h"
#include "enterprise/rsm/scsi/include/result.h"
#include "enterprise/rsm/scsi/include/text_tables.h"

namespace Scsi {
namespace {

// The reason record of every failed result is raised here, whoever built the result.
constexpr SourceUnit kUnit{"enterprise/rsm/scsi/impl/result_impl", 0xAC34E45F, 0xD26D5E71};
constexpr Common::ErrorSite kMakeErrorSite = UnitSite(kUnit, "MakeError", 73);

// ASCQs under ASC 30h that mean an incompatible medium or format.
constexpr std::uint8_t kIncompatibleMediumAscqs[] = {0x00, 0x01, 0x02, 0x04, 0x05, 0x06, 0x0C, 0x0D, 0x10, 0x11, 0x12};

// A sense is an incompatible medium only under ASC 30h with a listed ASCQ. Thus 30h/03h does not
// count, and neither does 30h/0Ch under any other ASC.
bool IsIncompatibleMedium(const SENSE_DATA& sense) {
    return sense.Asc() == 0x30 && std::find(std::begin(kIncompatibleMediumAscqs), std::end(kIncompatibleMediumAscqs),
                                            sense.Ascq()) != std::end(kIncompatibleMediumAscqs);
}

// The text is the catalog's "operation failed" message, a space, then the description. If the
// catalog has no message, the text starts with the space.
Common::Error MakeError(Common::ErrorKind kind, const std::string& description) {
    String text;
    if (const char16_t* failed = GetMessageText(Msg::ScsiOperationFailed)) text = failed;
    text += u' ';
    text += Common::FromUtf8(description);
    return Common::Error(kMakeErrorSite, kind, text);
}

// The head error carries the caller's site and text, and the sense or transfer description hangs
// under it as the reason.
Common::Error ChainOnto(const Common::ErrorSite& site, const String& headText, const Common::Error& reason) {
    Common::Error head(site, kErrorCommandFailed, headText);
    head.SetReason(reason);
    return head;
}

}  // namespace

ResultImpl::ResultImpl(const Common::ErrorSite& site, const SENSE_DATA& sense, const String& text) {
    // A response code of 0 means the device gave no sense. sense_ and error_ are then left at
    // their defaults, and HasSense stays false.
    if (sense.ResponseCode() == 0) return;
    sense_ = sense;
    const Common::ErrorKind kind = IsIncompatibleMedium(sense) ? kErrorIncompatibleMedium : kErrorOperationFailed;
    error_ = ChainOnto(site, text, MakeError(kind, DumpSenseData(sense)));
}

// The transfer failed without sense data. failedTransfer_ makes HasSense true even though sense_
// stays empty, so predicates that check HasSense first still see key, ASC and ASCQ from the empty
// sense.
ResultImpl::ResultImpl(const Common::ErrorSite& site, const TransferStatus& status, const String& text)
    : failedTransfer_(true) {
    error_ = ChainOnto(site, text, MakeError(kErrorOperationFailed, DescribeTransferStatus(status)));
}

bool ResultImpl::HasSense() const { return sense_.ResponseCode() != 0 || failedTransfer_; }

// Sense key 6 with 28h/01h. Unlike IsUnitAttention, this does not test HasSense first.
bool ResultImpl::IsImportExportElementAccessed() const {
    return sense_.SenseKey() == 6 && sense_.Asc() == 0x28 && sense_.Ascq() == 0x01;
}

bool ResultImpl::IsInvalidFieldInCdb() const {
    return HasSense() && sense_.SenseKey() == 5 && sense_.Asc() == 0x24 && sense_.Ascq() == 0x00;
}

bool ResultImpl::IsUnitAttention() const { return HasSense() && sense_.SenseKey() == 6; }

// Sense key 2 (not ready) with 04h/01h.
bool ResultImpl::IsBecomingReady() const {
    return sense_.SenseKey() == 2 && sense_.Asc() == 0x04 && sense_.Ascq() == 0x01;
}

// The same 00h/18h counts under key 0 or key 2.
bool ResultImpl::IsEraseInProgress() const {
    return (sense_.SenseKey() == 0 || sense_.SenseKey() == 2) && sense_.Asc() == 0x00 && sense_.Ascq() == 0x18;
}

bool ResultImpl::IsRewindInProgress() const {
    return (sense_.SenseKey() == 0 || sense_.SenseKey() == 2) && sense_.Asc() == 0x00 && sense_.Ascq() == 0x1A;
}

float ResultImpl::GetProgress() const {
    if (!IsEraseInProgress()) return 0.0f;
    // Bytes 16 and 17 hold a 16-bit fraction of 65536: 0x80 0x00 = 32768 gives 50%. A rewind in
    // progress still yields 0 here.
    const double indication = sense_.bytes[16] * 256.0 + sense_.bytes[17];
    return static_cast<float>(indication * 100.0 / 65536.0);
}

bool ResultImpl::IsOperatingInSequentialMode() const {
    if (!HasSense()) return false;
    // Two pairs count: key 0 with 04h/19h, and key 2 with 04h/8Eh.
    return (sense_.SenseKey() == 0 && sense_.Asc() == 0x04 && sense_.Ascq() == 0x19) ||
           (sense_.SenseKey() == 2 && sense_.Asc() == 0x04 && sense_.Ascq() == 0x8E);
}

SENSE_DATA ConvertToFixedSense(const CommandBuffer& sense) {
    SENSE_DATA fixed;
    auto& out = fixed.bytes;
    // The length in use may claim more bytes than the vector holds; never read past either.
    const std::size_t n = std::min<std::size_t>(sense.length, sense.bytes.size());
    const std::uint8_t* in = sense.bytes.data();
    // Descriptor format keeps key, ASC and ASCQ in bytes 1 to 3, so four bytes
    // of it are enough to say what went wrong; read as fixed format they would
    // give a wrong sense key.
    constexpr std::size_t kDescriptorHeaderBytes = 4;
    // Masking with 0x7F drops the VALID bit. Codes 72h and 73h are the descriptor formats, current
    // and deferred.
    const std::uint8_t responseCode = n > 0 ? in[0] & 0x7F : 0;
    // Fixed format, or a descriptor header under four bytes, is copied as is and capped at kSize.
    // An empty buffer gives an untouched SENSE_DATA.
    if ((responseCode != 0x72 && responseCode != 0x73) || n < kDescriptorHeaderBytes) {
        std::copy_n(in, std::min<std::size_t>(n, SENSE_DATA::kSize), out.begin());
        return fixed;
    }
    out[0] = responseCode;
    // The key is in the low nibble of byte 1 and moves to fixed byte 2. ASC and ASCQ move to bytes
    // 12 and 13.
    out[2] = in[1] & 0x0F;
    out[12] = in[2];
    out[13] = in[3];
    // Under eight bytes there is no additional length and no descriptors, so only key, ASC and
    // ASCQ are filled.
    if (n < 8) return fixed;
    out[7] = in[7];
    const std::uint8_t* descriptors = in + 8;
    // Descriptors are read no further than both the bytes present and the stated length: n = 20
    // with in[7] = 18 gives limit 12.
    const std::size_t limit = std::min<std::size_t>(n - 8, in[7]);
    std::size_t offset = 0;
    while (offset + 2 <= limit) {
        const std::uint8_t* d = descriptors + offset;
        const std::uint8_t type = d[0];
        const std::size_t additional = d[1];
        // A descriptor that would run past limit stops the walk, and those already copied stay.
        if (offset + 2 + additional > limit) break;
        switch (type) {
            case 0x00:  // information: the low four bytes of the eight-byte value
                if (additional == 10) {
                    // d[2] bit 7 is VALID and goes to fixed byte 0 bit 7. Then d[8..11], the low
                    // half of the value, goes to fixed bytes 3 to 6.
                    out[0] = static_cast<std::uint8_t>((out[0] & 0x7F) | (d[2] & 0x80));
                    std::copy_n(d + 8, 4, out.begin() + 3);
                }
                break;
            case 0x01:  // command-specific information
                if (additional == 10) std::copy_n(d + 8, 4, out.begin() + 8);
                break;
            case 0x02:  // sense key specific
                // The three sense-key-specific bytes d[4..6] go to fixed bytes 15 to 17, where
                // GetProgress reads 16 and 17.
                if (additional == 6) std::copy_n(d + 4, 3, out.begin() + 15);
                break;
            case 0x03:  // field replaceable unit
                if (additional == 2) out[14] = d[3];
                break;
            case 0x04:  // stream commands: filemark, end of medium, incorrect length
                // Only bits 5 to 7 of d[3] (filemark, end of medium, incorrect length) are taken.
                // The sense key in bits 0 to 3 stays.
                if (additional == 2) out[2] = static_cast<std::uint8_t>((out[2] & 0x1F) | (d[3] & 0xE0));
                break;
            default: break;
        }
        // The walk steps over each descriptor's two header bytes plus its additional length,
        // whether or not its type was copied.
        offset += 2 + additional;
    }
    return fixed;
}

std::string EncodeBase64(const std::uint8_t* bytes, std::size_t count) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    // Each started group of three bytes yields four characters. Four bytes give two groups, eight
    // characters.
    text.reserve((count + 2) / 3 * 4);
    for (std::size_t i = 0; i < count; i += 3) {
        const std::size_t left = count - i;
        const std::uint32_t group = static_cast<std::uint32_t>(bytes[i]) << 16 |
                                    (left > 1 ? static_cast<std::uint32_t>(bytes[i + 1]) << 8 : 0) |
                                    (left > 2 ? bytes[i + 2] : 0);
        text += kAlphabet[(group >> 18) & 0x3F];
        text += kAlphabet[(group >> 12) & 0x3F];
        // In a final group of one byte, positions 3 and 4 become '='. In one of two bytes, only
        // position 4 does.
        text += left > 1 ? kAlphabet[(group >> 6) & 0x3F] : '=';
        text += left > 2 ? kAlphabet[group & 0x3F] : '=';
    }
    return text;
}

void TraceError(const Result& result) {
    constexpr const char* kChannel = "tape_scsi";
    constexpr int kLevel = 4;
    // The error is formatted only when level 4 of the channel is traced, so results that are not
    // traced cost no formatting.
    if (!IsTraceEnabled(kChannel, kLevel)) return;
    TracerStub* tracer = GetTracer();
    tracer->Write(tracer, kChannel, kLevel, Common::FormatErrorUtf8(result.GetError()).c_str());
}

}  // namespace Scsi
