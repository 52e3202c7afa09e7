// The SCSI text tables, the byte dump and the sense-data description.
#include <gtest/gtest.h>

#include "enterprise/rsm/scsi/impl/scsi_tables.h"
#include "enterprise/rsm/scsi/include/text_tables.h"
#include "scsi_test_helpers.h"

namespace {

using namespace Scsi;

// The ASC/ASCQ pairs are joined into one key with asc in the high byte, and each key must be
// strictly greater than the one before, so an out-of-order entry and a repeated pair both fail;
// the count is pinned so that an added or lost entry shows up too.
TEST(ScsiTablesTest, TablesAreSortedWithoutDuplicates) {
    const auto ascAscq = Tables::AscAscqDescriptions();
    EXPECT_EQ(ascAscq.size(), 630u);
    for (std::size_t i = 1; i < ascAscq.size(); ++i) {
        // Shift binds tighter than |, so this is (asc << 8) | ascq; for example, asc 0x04 with
        // ascq 0x19 gives 0x0419, which must come before 0x048E.
        const unsigned previous = ascAscq[i - 1].asc << 8 | ascAscq[i - 1].ascq;
        const unsigned current = ascAscq[i].asc << 8 | ascAscq[i].ascq;
        EXPECT_LT(previous, current) << "entry " << i;
    }
    // The five code-and-name tables are checked by code alone; the name of the later entry is
    // printed to point at a failing pair.
    for (const auto table : {Tables::AscNames(), Tables::DeviceTypeNames(), Tables::ScsiStatusNames(),
                             Tables::HostStatusNames(), Tables::DriverStatusNames()}) {
        for (std::size_t i = 1; i < table.size(); ++i) EXPECT_LT(table[i - 1].code, table[i].code) << table[i].name;
    }
}

// A code with no entry answers "Unknown" for sense keys and ASCs but "unknown" for the other
// tables, so the case of the text matters; -1 must also answer "unknown" for element and medium
// types.
TEST(ScsiTablesTest, NamesAnswerKnownAndUnknownCodes) {
    EXPECT_STREQ(GetSenseKeyName(5), "Illegal request");
    EXPECT_STREQ(GetSenseKeyName(14), "Miscompare");
    EXPECT_STREQ(GetSenseKeyName(15), "Unknown");
    EXPECT_STREQ(GetSenseKeyName(255), "Unknown");
    EXPECT_STREQ(GetAscName(0x3A), "No media in device");
    EXPECT_STREQ(GetAscName(0xA7), "Volume overflow");
    EXPECT_STREQ(GetAscName(0x01), "Unknown");
    EXPECT_STREQ(GetDeviceTypeName(0x08), "DT_MEDIUM_CHANGER(0x08)");
    EXPECT_STREQ(GetDeviceTypeName(0x11), "DT_OBJECT_BASED_STORAGE_DEVICE(0x11)");
    // These device type codes lie between and after the named ones shown here, and each must
    // answer "unknown".
    for (std::uint8_t type : {0x0A, 0x0B, 0x12, 0x1F}) EXPECT_STREQ(GetDeviceTypeName(type), "unknown");
    EXPECT_STREQ(GetElementTypeName(4), "data transfer");
    EXPECT_STREQ(GetElementTypeName(5), "unknown");
    EXPECT_STREQ(GetElementTypeName(-1), "unknown");
    EXPECT_STREQ(GetMediumTypeName(5), "microcode");
    EXPECT_STREQ(GetMediumTypeName(6), "unknown");
    EXPECT_STREQ(GetMediumTypeName(-1), "unknown");
}

// Two ASCQ values under ASC 0x04 share one text, and any pair without an entry answers "No
// description", including 0x40/0x80 just below the 0x40/0xFF entry and 0x74/0x7A just past
// 0x74/0x79.
TEST(ScsiTablesTest, AscAscqDescriptions) {
    const struct {
        std::uint8_t asc, ascq;
        const char* text;
    } cases[] = {
        {0x00, 0x00, "NO ADDITIONAL SENSE INFORMATION"},
        {0x01, 0x00, "NO INDEX/SECTOR SIGNAL"},
        {0x04, 0x19, "UNIT NOT READY, OPERATING IN SEQUENTIAL MODE"},
        {0x04, 0x8E, "UNIT NOT READY, OPERATING IN SEQUENTIAL MODE"},
        {0x22, 0x00, "ILLEGAL FUNCTION (USE 20 00, 24 00, OR 26 00)"},
        {0x3B, 0x0E, "MEDIUM SOURCE ELEMENT EMPTY"},
        {0x40, 0x80, "No description"},
        {0x40, 0xFF, "DIAGNOSTIC FAILURE ON COMPONENT NN (80h-FFh)"},
        {0x5D, 0x6C, "FIRMWARE IMPENDING FAILURE DRIVE CALIBRATION RETRY COUNT"},
        {0x74, 0x79, "SECURITY CONFLICT IN TRANSLATED DEVICE"},
        {0x74, 0x7A, "No description"},
        {0xFF, 0xFF, "No description"},
    };
    for (const auto& c : cases) EXPECT_STREQ(GetAscAscqDescription(c.asc, c.ascq), c.text);
}

// Each byte prints as 0x and two upper-case hex digits, then the separator, even after the last
// byte. Bytes from 0x20 up also get the raw character in parentheses, which is why 0x80 does and
// 0x1F doesn't. An empty range gives an empty string.
TEST(DumpBytesTest, PrintsHexAndPrintableCharacters) {
    const std::uint8_t bytes[] = {0x41, 0x0A, 0x1F, 0x20, 0x80};
    EXPECT_EQ(DumpBytes(bytes, bytes + 5, " "), "0x41(A) 0x0A 0x1F 0x20( ) 0x80(\x80) ");
    EXPECT_EQ(DumpBytes(bytes, bytes + 2, ", "), "0x41(A), 0x0A, ");
    EXPECT_EQ(DumpBytes(bytes, bytes, " "), "");
}

// A zeroed record still prints every field, and key 0 and ASC/ASCQ 0/0 are given their table
// names.
TEST(DumpSenseDataTest, AllZeroRecord) {
    EXPECT_EQ(DumpSenseData(SENSE_DATA{}),
              "SENSE data description:\n"
              "  Error code = 0x00\n"
              "  Valid = false\n"
              "  Segment number = 0\n"
              "  Sense key = 0x00(No sense)\n"
              "  Reserved = 0x00\n"
              "  Incorrect length = false\n"
              "  End of media = false\n"
              "  File mark = false\n"
              "  Information = [0x00 0x00 0x00 0x00 ]\n"
              "  Additional sense length = 0x00\n"
              "  Command specific information = [0x00 0x00 0x00 0x00 ]\n"
              "  Additional sense code = 0x00 (No sense)\n"
              "  Additional sense code qualifier = 0x00 (NO ADDITIONAL SENSE INFORMATION)\n"
              "  Field replaceable unit code = 0x00\n"
              "  Sense key specific = [0x00 0x00 0x00 ]\n");
}

// Each field comes from its own bits. Byte 0 0xF0 gives Valid from the top bit and error code 0x70
// from the rest. Byte 2 0xF5 splits into the three flags 0x80, 0x40 and 0x20, the reserved bit
// 0x10 printed as 0x01, and key 5. The additional sense length 0x0A is left as FixedSense set it.
TEST(DumpSenseDataTest, EveryFieldFromItsOwnBits) {
    SENSE_DATA sense = ScsiTest::FixedSense(0x05, 0x24, 0x00);
    sense.bytes[0] = 0xF0;
    sense.bytes[1] = 200;
    sense.bytes[2] = 0xF5;  // file mark, end of media, incorrect length, reserved bit, key 5
    sense.bytes[3] = 0x41;
    sense.bytes[14] = 0x5A;
    sense.bytes[15] = 0xC0;
    const std::string text = DumpSenseData(sense);
    for (const char* line :
         {"  Error code = 0x70\n", "  Valid = true\n", "  Segment number = 200\n",
          "  Sense key = 0x05(Illegal request)\n", "  Reserved = 0x01\n", "  Incorrect length = true\n",
          "  End of media = true\n", "  File mark = true\n", "  Information = [0x41(A) 0x00 0x00 0x00 ]\n",
          "  Additional sense length = 0x0A\n", "  Additional sense code = 0x24 (Invalid CDB)\n",
          "  Additional sense code qualifier = 0x00 (INVALID FIELD IN CDB)\n", "  Field replaceable unit code = 0x5A\n",
          "  Sense key specific = [0xC0(\xC0) 0x00 0x00 ]\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line;
}

// A code is named only when its table knows it; otherwise it is printed in hex alone. The SCSI
// status uses two digits, and host and driver status use four.
TEST(DescribeTransferStatusTest, NamesKnownCodesAndPrintsOthersInHex) {
    EXPECT_EQ(DescribeTransferStatus({0x08, 0x00, 0x00}),
              "SCSI status 0x08 (BUSY), host status 0x0000 (DID_OK), driver status 0x0000 (DRIVER_OK)");
    EXPECT_EQ(DescribeTransferStatus({0x7E, 0x00FF, 0x0026}),
              "SCSI status 0x7E, host status 0x00FF, driver status 0x0026 (DRIVER_TIMEOUT)");
}

}  // namespace
