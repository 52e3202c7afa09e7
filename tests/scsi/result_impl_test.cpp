// Sense conversion, the result predicates and the error chain of a failed result.
#include <gtest/gtest.h>

#include <array>
#include <cerrno>

#include "enterprise/rsm/scsi/include/result.h"
#include "scsi_test_helpers.h"

namespace {

using Scsi::SENSE_DATA;
using ScsiTest::Buffer;
using ScsiTest::FixedSense;

// A fixed error site passed to every ResultImpl built here.
constexpr Common::ErrorSite kTestSite{0x1234, "result_impl_test.cpp", "Test", 1};

// Pads the given leading bytes with zeros to a full 18-byte fixed-format record.
std::array<std::uint8_t, 18> Bytes(std::initializer_list<std::uint8_t> first) {
    std::array<std::uint8_t, 18> bytes{};
    std::copy(first.begin(), first.end(), bytes.begin());
    return bytes;
}

struct ConversionCase {
    const char* name;
    std::vector<std::uint8_t> input;
    std::uint32_t length;  // bytes in use; may differ from the vector's size
    std::array<std::uint8_t, 18> expected;
};

// Descriptor format puts the key, ASC and ASCQ in bytes 1-3, which move to fixed bytes 2, 12 and
// 13. Each known descriptor is placed at its fixed offset. INFORMATION goes to bytes 3-6 and sets
// bit 7 of byte 0, the last 4 command-specific bytes go to 8-11, sense-key-specific to 15-17, and
// FRU to 14. Stream flags are ORed into byte 2, so 0xE0 with key 3 gives 0xE3. The additional
// length is copied to byte 7 and bounds the descriptor walk.
const ConversionCase kConversionCases[] = {
    // Short descriptor sense still names key, ASC and ASCQ; read as fixed
    // format, 72 06 29 00 would claim sense key 9.
    {"ShortDescriptorFourBytes", {0x72, 0x06, 0x29, 0x00}, 4, Bytes({0x72, 0, 0x06, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x29})},
    {"ShortDescriptorSevenBytes",
     {0x73, 0x02, 0x04, 0x01, 0x11, 0x22, 0x33},
     7,
     Bytes({0x73, 0, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x04, 0x01})},
    {"DescriptorTooShortForItsHeaderCopied", {0x72, 0x06, 0x29}, 3, Bytes({0x72, 0x06, 0x29})},
    {"ShortFixedFormatCopied",
     {0x70, 0x00, 0x06, 0x00, 0x11, 0x22, 0x33},
     7,
     Bytes({0x70, 0x00, 0x06, 0x00, 0x11, 0x22, 0x33})},
    {"FixedFormatCutToEighteenBytes",
     {0xF0, 0x00, 0x03, 0x00, 0x00, 0x01, 0x00, 0x18, 0,    0,    0,    0,    0x11, 0x00, 0x00, 0x80,
      0x00, 0x10, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE},
     32,
     Bytes({0xF0, 0x00, 0x03, 0x00, 0x00, 0x01, 0x00, 0x18, 0, 0, 0, 0, 0x11, 0x00, 0x00, 0x80, 0x00, 0x10})},
    {"DescriptorHeaderOnly",
     {0x72, 0x06, 0x29, 0x00, 0x00, 0x00, 0x00, 0x00},
     8,
     Bytes({0x72, 0, 0x06, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x29, 0x00})},
    {"DescriptorEveryKnownType",
     {0x73, 0x03, 0x11, 0x00, 0,    0,    0,    42,   0x00, 0x0A, 0x80, 0x00,
      0xAA, 0xBB, 0xCC, 0xDD, 0x01, 0x02, 0x03, 0x04,                          // information
      0x01, 0x0A, 0x00, 0x00, 0x99, 0x99, 0x99, 0x99, 0x05, 0x06, 0x07, 0x08,  // command specific
      0x02, 0x06, 0x00, 0x00, 0x80, 0x12, 0x34, 0x00,                          // sense key specific
      0x03, 0x02, 0x00, 0x5A,                                                  // field replaceable unit
      0x04, 0x02, 0x00, 0xE0},                                                 // stream: FM, EOM, ILI
     50,
     Bytes({0xF3, 0, 0xE3, 0x01, 0x02, 0x03, 0x04, 42, 0x05, 0x06, 0x07, 0x08, 0x11, 0x00, 0x5A, 0x80, 0x12, 0x34})},
    {"KnownTypeWithOtherLengthSkipped",
     {0x72, 0x03, 0x11, 0x00, 0,    0,    0,   12, 0x03, 0x03, 0x00, 0x5A, 0x00,  // FRU with length 3: skipped
      0x04, 0x02, 0x00, 0x80, 0x00, 0x00, 0x00},
     20,
     Bytes({0x72, 0, 0x83, 0, 0, 0, 0, 12, 0, 0, 0, 0, 0x11, 0x00})},
    {"DescriptorPastWalkLimitEndsWalk",
     {0x72, 0x03, 0x11, 0x00, 0, 0, 0, 10, 0x03, 0x0A, 0, 0x5A, 0, 0, 0, 0, 0, 0, 0, 0,  // reaches beyond 10 bytes
      0x03, 0x02, 0x00, 0x77},
     24,
     Bytes({0x72, 0, 0x03, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x11, 0x00})},
    {"AdditionalLengthBeyondReceivedBytes",
     {0x72, 0x03, 0x11, 0x00, 0, 0, 0, 200, 0x03, 0x02, 0x00, 0x5A, 0x03, 0x02},
     14,
     Bytes({0x72, 0, 0x03, 0, 0, 0, 0, 200, 0, 0, 0, 0, 0x11, 0x00, 0x5A})},
    {"LengthInUseShorterThanVector",
     [] {
         // 252 bytes of 0xEE, of which only the first 18 are in use.
         std::vector<std::uint8_t> bytes(252, 0xEE);
         bytes[0] = 0x70;
         return bytes;
     }(),
     18,
     Bytes(
         {0x70, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE})},
    {"LengthInUseLongerThanVector", {0x70, 0x00, 0x05, 0, 0, 0, 0, 0, 0, 0}, 40, Bytes({0x70, 0x00, 0x05})},
};

class ConvertToFixedSenseTest : public ::testing::TestWithParam<ConversionCase> {};

TEST_P(ConvertToFixedSenseTest, ConvertsOnlyTheBytesInUse) {
    Scsi::CommandBuffer buffer = Buffer(GetParam().input);
    // The length in use is set after Buffer, so it can differ from the vector's size.
    buffer.length = GetParam().length;
    EXPECT_EQ(Scsi::ConvertToFixedSense(buffer).bytes, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, ConvertToFixedSenseTest, ::testing::ValuesIn(kConversionCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct PredicateCase {
    const char* name;
    SENSE_DATA sense;
    bool hasSense, importExport, invalidField, unitAttention, becomingReady, eraseInProgress, rewindInProgress,
        sequentialMode;
};

// Overwrites byte 0 to vary the response code while keeping the key, ASC and ASCQ.
SENSE_DATA WithByte0(SENSE_DATA sense, std::uint8_t byte0) {
    sense.bytes[0] = byte0;
    return sense;
}

// A byte 0 of 0x80 has VALID set but response code 0, so it counts as no sense. An erase in
// progress (00/18) is recognized only under sense key 0 or 2. Sequential mode accepts 04/19 with
// key 0 and 04/8E with key 2, but not 04/19 with key 2.
const PredicateCase kPredicateCases[] = {
    {"NoSense", SENSE_DATA{}, false, false, false, false, false, false, false, false},
    {"ValidBitAloneIsNoSense", WithByte0(FixedSense(6, 0x28, 0x01), 0x80), false, false, false, false, false, false,
     false, false},
    {"ImportExportAccessed", FixedSense(6, 0x28, 0x01), true, true, false, true, false, false, false, false},
    {"PowerOnReset", FixedSense(6, 0x29, 0x00), true, false, false, true, false, false, false, false},
    {"InvalidFieldInCdb", FixedSense(5, 0x24, 0x00), true, false, true, false, false, false, false, false},
    {"InvalidFieldInParameterList", FixedSense(5, 0x26, 0x00), true, false, false, false, false, false, false, false},
    {"BecomingReady", FixedSense(2, 0x04, 0x01), true, false, false, false, true, false, false, false},
    {"InitializingCommandRequired", FixedSense(2, 0x04, 0x02), true, false, false, false, false, false, false, false},
    {"EraseInProgressNoSenseKey", FixedSense(0, 0x00, 0x18), true, false, false, false, false, true, false, false},
    {"EraseInProgressNotReady", FixedSense(2, 0x00, 0x18), true, false, false, false, false, true, false, false},
    {"EraseWithOtherKeyIsNot", FixedSense(3, 0x00, 0x18), true, false, false, false, false, false, false, false},
    {"RewindInProgress", FixedSense(2, 0x00, 0x1A), true, false, false, false, false, false, true, false},
    {"SequentialModeStandard", FixedSense(0, 0x04, 0x19), true, false, false, false, false, false, false, true},
    {"SequentialModeVendor", FixedSense(2, 0x04, 0x8E), true, false, false, false, false, false, false, true},
    {"SequentialModeWrongKey", FixedSense(2, 0x04, 0x19), true, false, false, false, false, false, false, false},
};

class ResultPredicateTest : public ::testing::TestWithParam<PredicateCase> {};

TEST_P(ResultPredicateTest, ClassifiesTheSense) {
    const PredicateCase& c = GetParam();
    const Scsi::ResultImpl result(kTestSite, c.sense, u"finished");
    EXPECT_EQ(result.HasSense(), c.hasSense);
    EXPECT_EQ(result.IsImportExportElementAccessed(), c.importExport);
    EXPECT_EQ(result.IsInvalidFieldInCdb(), c.invalidField);
    EXPECT_EQ(result.IsUnitAttention(), c.unitAttention);
    EXPECT_EQ(result.IsBecomingReady(), c.becomingReady);
    EXPECT_EQ(result.IsEraseInProgress(), c.eraseInProgress);
    EXPECT_EQ(result.IsRewindInProgress(), c.rewindInProgress);
    EXPECT_EQ(result.IsOperatingInSequentialMode(), c.sequentialMode);
    // The error chain is empty exactly when there is no sense.
    EXPECT_EQ(result.GetError().IsEmpty(), !c.hasSense);
    if (!c.hasSense) {
        // A result without sense returns a zeroed record, even when byte 0 had VALID set.
        EXPECT_EQ(result.GetSense().bytes, SENSE_DATA{}.bytes);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ResultPredicateTest, ::testing::ValuesIn(kPredicateCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Progress is bytes 16-17 over 65536, times 100. 0x8000 gives 50, and 0xFFFF gives about 99.998,
// which stays below 100.
TEST(ResultTest, ProgressIsAPercentageOfTheEraseIndication) {
    SENSE_DATA sense = FixedSense(0, 0x00, 0x18);
    sense.bytes[16] = 0x80;
    EXPECT_FLOAT_EQ(Scsi::ResultImpl(kTestSite, sense, u"x").GetProgress(), 50.0f);
    sense.bytes[16] = 0xFF;
    sense.bytes[17] = 0xFF;
    EXPECT_LT(Scsi::ResultImpl(kTestSite, sense, u"x").GetProgress(), 100.0f);
    // Without an erase in progress the same bytes mean nothing.
    SENSE_DATA rewinding = FixedSense(0, 0x00, 0x1A);
    rewinding.bytes[16] = 0x80;
    EXPECT_EQ(Scsi::ResultImpl(kTestSite, rewinding, u"x").GetProgress(), 0.0f);
}

TEST(ResultTest, FailedResultChainsTheCallersTextAndTheSenseDescription) {
    const Scsi::ResultImpl result(kTestSite, FixedSense(5, 0x24, 0x00), u"SCSI command finished on device '/dev/sg1'");
    // The chain has the caller's text first, then the sense description.
    const auto records = ScsiTest::Records(result.GetError());
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].kind, Scsi::kErrorCommandFailed);
    EXPECT_EQ(records[0].text, "SCSI command finished on device '/dev/sg1'");
    EXPECT_EQ(records[1].kind, Scsi::kErrorOperationFailed);
    EXPECT_EQ(records[1].text.rfind("A SCSI operation has failed. SENSE data description:\n", 0), 0u);
    EXPECT_NE(records[1].text.find("  Additional sense code qualifier = 0x00 (INVALID FIELD IN CDB)\n"),
              std::string::npos);
}

TEST(ResultTest, IncompatibleMediumHasItsOwnReasonKind) {
    // Under ASC 30h, ASCQ 00, 11 and 12 map to the incompatible-medium kind, and 03, 0E and 13 do
    // not.
    const std::pair<std::uint8_t, Common::ErrorKind> cases[] = {
        {0x00, Scsi::kErrorIncompatibleMedium}, {0x03, Scsi::kErrorOperationFailed},
        {0x0E, Scsi::kErrorOperationFailed},    {0x11, Scsi::kErrorIncompatibleMedium},
        {0x12, Scsi::kErrorIncompatibleMedium}, {0x13, Scsi::kErrorOperationFailed},
    };
    for (const auto& [ascq, kind] : cases) {
        const Scsi::ResultImpl result(kTestSite, FixedSense(3, 0x30, ascq), u"x");
        EXPECT_EQ(ScsiTest::Records(result.GetError()).at(1).kind, kind) << "ASCQ " << int(ascq);
    }
}

TEST(ResultTest, TransferFailureWithoutSenseIsAFailedResult) {
    Scsi::TransferStatus status;
    status.hostStatus = 0x03;
    status.driverStatus = 0x06;
    // A transfer status without sense data still yields a failed result with a two-record chain.
    // Its second record names the SCSI, host and driver statuses.
    const Scsi::ResultImpl result(kTestSite, status, u"SCSI command finished on device '/dev/st0'");
    EXPECT_TRUE(result.HasSense());
    EXPECT_FALSE(result.IsUnitAttention());
    EXPECT_FALSE(result.IsBecomingReady());
    const auto records = ScsiTest::Records(result.GetError());
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].kind, Scsi::kErrorCommandFailed);
    EXPECT_EQ(records[1].kind, Scsi::kErrorOperationFailed);
    EXPECT_EQ(records[1].text,
              "A SCSI operation has failed. SCSI status 0x00 (GOOD), host status 0x0003 (DID_TIME_OUT), "
              "driver status 0x0006 (DRIVER_TIMEOUT)");
}

TEST(TransferStatusTest, FailsOnHostOrDriverErrorsAndOnBadStatusWithoutSense) {
    struct Case {
        std::uint8_t status;
        std::uint16_t host, driver;
        bool sense, failed;
    };
    // GOOD and CONDITION MET pass. CHECK CONDITION passes only when sense came back. Any nonzero
    // host status fails. A driver status of 0x18 passes while 0x06 fails.
    const Case cases[] = {
        {0x00, 0, 0, false, false},   {0x04, 0, 0, false, false},      // GOOD, CONDITION MET
        {0x02, 0, 0x08, true, false}, {0x02, 0, 0, false, true},       // CHECK CONDITION with and without sense
        {0x08, 0, 0, false, true},    {0x18, 0, 0, false, true},       // BUSY, RESERVATION CONFLICT
        {0x00, 0x03, 0, false, true}, {0x02, 0x01, 0x08, true, true},  // DID_TIME_OUT, DID_NO_CONNECT
        {0x00, 0, 0x06, false, true}, {0x00, 0, 0x18, false, false},   // DRIVER_TIMEOUT, suggestion + DRIVER_SENSE
    };
    for (const Case& c : cases) {
        const Scsi::TransferStatus status{c.status, c.host, c.driver};
        EXPECT_EQ(Scsi::IsFailedTransfer(status, c.sense), c.failed)
            << "status " << int(c.status) << " host " << c.host << " driver " << c.driver;
    }
}

TEST(TransferStatusTest, ResidualStaysWithinTheTransferLength) {
    const struct {
        int driverResidual;
        std::uint32_t transferLength, residual;
    } cases[] = {{0, 96, 0}, {60, 96, 60}, {96, 96, 96}, {97, 96, 96}, {0x7FFFFFFF, 0, 0}, {-1, 96, 0}, {-96, 96, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(Scsi::BoundedResidual(c.driverResidual, c.transferLength), c.residual)
            << c.driverResidual << " of " << c.transferLength;
}

TEST(EncodeBase64Test, PadsToWholeGroups) {
    // Each 3 input bytes become 4 characters. A short last group is padded with one or two '=', so
    // "f" gives "Zg==". The embedded zero byte shows that the length, not a terminator, ends the
    // input.
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},        {"f", "Zg=="},        {"fo", "Zm8="},
        {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {std::string("\xFF\xFE\x00", 3), "//4A"},
    };
    for (const auto& [input, expected] : cases) {
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(input.data());
        EXPECT_EQ(Scsi::EncodeBase64(bytes, input.size()), expected);
    }
    const std::uint8_t zero[3] = {};
    EXPECT_EQ(Scsi::EncodeBase64(zero, 3), "AAAA");
}

}  // namespace
