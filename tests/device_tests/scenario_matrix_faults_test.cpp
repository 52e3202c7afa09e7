// Rows of the scenario matrix where the fault lies in the data a drive gives
// back, in how long it takes, in a drive that disappears or in what a changer
// keeps reporting: data or an archive footer changed on the tape between
// writing and reading, an erase that takes longer than the configured day, a
// library drive that vanishes mid-test, and unit attentions that a changer
// reports once or ten times in a row. Each row runs the whole dispatch and
// checks every verdict, the lines that tell what went wrong, and the summary.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "device_tests/scenario_matrix.h"
#include "enterprise/rsm/configuration/impl/config.h"

namespace ChangerTestsSupport::Matrix {
namespace {

class FaultMatrix : public MatrixFixture {};

TEST_F(FaultMatrix, DataOrFooterChangedOnTapeBetweenWritingAndReadingFailsReadingWriting) {
    // The first run's archive of 1 MiB in 16 KiB blocks: the 32-byte volume
    // header and the stream from block 0, zero padding, and the 44-byte
    // footer (the volume table entry {random, size in 64 bits little-endian},
    // then the header reversed) ending block 64, before the filemark. Each
    // fault inverts one byte each time the block is read. The length and
    // every status stay right: only comparing the data, or checking the
    // footer against the blocks in front of it, tells.
    const Plans plans{.changer = false, .mounts = {}, .standalone = true, .dataSize = 1u << 20, .erase = true};
    const auto changed = [&](const char* name, const std::string& tapeFault, const std::string& error) {
        return Row{name,
                   StandaloneWith("", R"({"device": "drive2", "kind": "changedData", )" + tapeFault + "}"),
                   plans,
                   StandaloneRun(kAttributesRead, kErased, kBasicPassed,
                                 {"Reading/writing.", kFailed, FailedWhileReading("[ ERROR  ] " + error)},
                                 kEjectedAndInjected),
                   {Summary(kStandalone, kErrors), ""}};
    };
    const Row rows[] = {
        // Block 10 holds the stream from offset 10 * 16384 - 32.
        changed("data changed on tape", R"("block": 10)",
                "Data read back differs from data written at byte offset 163808."),
        // Bits 16-23 of the volume size: the footer no longer describes the
        // 64 blocks in front of it, so the tape holds no last volume.
        changed("archive footer changed on tape", R"("block": 64, "byte": -38)",
                "Error 0x40012: This is not the last volume of the backup archive.{...}"),
    };
    for (const Row& row : rows) Check(row);
}

TEST_F(FaultMatrix, AnEraseLongerThanADayNeedsTheDrivesRecommendedTimeout) {
    // The drive's long erase takes 30 hours. The configuration erases in one
    // command (not immediate), so its timeout is the larger of the configured
    // day and the ERASE timeout the drive recommends in its command list.
    Rsm::DriveConfiguration oneCommandErase;
    oneCommandErase.vendor = u"EMUTAPE";
    oneCommandErase.mtx.erase_media.immediate = false;
    const Plans plans{.changer = false,
                      .mounts = {},
                      .standalone = true,
                      .dataSize = 0,
                      .erase = true,
                      .driveEntries = {oneCommandErase}};
    const auto recommending = [](const char* seconds) {
        World world;
        world.standalone =
            std::string(R"(, "commandTimeouts": {"0x19": {"nominal": 600, "recommended": )") + seconds + "}}";
        world.standaloneDurations = R"(, "erase": 108000000)";
        return world;
    };
    const Step inquiry{"Inquiry", kPassed, InquiryLines("TD0003")};
    const Row rows[] = {
        {"erase within the recommended two days", recommending("172800"), plans,
         {inquiry, kAttributesRead, kErased, kEjectedAndInjected},
         {Summary(kStandalone, kSuccessful), ""}},
        {"erase past the day the drive recommends", recommending("86400"), plans,
         {inquiry, kAttributesRead,
          {"Erase", kWarn,
           std::vector<std::string>{"[ ERROR  ] {error}{...}host status 0x0003 (DID_TIME_OUT){...}"
                                    "\nFailed to perform the erase operation."}},
          kEjectedAndInjected},
         {Summary(kStandalone, kWarnings), ""}},
    };
    for (const Row& row : rows) Check(row);
}

TEST_F(FaultMatrix, ALibraryDriveThatVanishesMidTestFailsItsTestsAndTheOthersGoOn) {
    // drive0 disappears at the 101st block of the basic test. Its data tests
    // (which cannot give the drive back its settings either) and the unmount, which needs the drive, fail inside their tests; the
    // tape stays in its slot 500, and the run goes on with drive1 on the next
    // tape and the eject of the next stored one.
    World world;
    world.faults = R"({"device": "drive0", "opcode": "0x0A", "skip": 100, "vanish": true})";
    const std::string gone = "{...}| error 0xfff1: No such device{...}";
    std::vector<std::string> basicLines(kBasicOperations.begin(), kBasicOperations.begin() + 5);
    // What the test changed stays with the drive that is gone, and its log says so.
    for (const char* kept : {"The tape driver's options for /dev/st0 cannot be given back (No such device); the "
                             "drive keeps the test's options.",
                             "The data compression of /dev/st0 cannot be given back (No such device); the drive keeps "
                             "it off.",
                             "The tape driver's block size for /dev/st0 cannot be given back (No such device); the "
                             "drive keeps the test's block size."})
        basicLines.push_back(std::string("[ INFO   ] ") + kept);
    basicLines.push_back("[ ERROR  ] Error 0x40003: Error occurred while writing to the file." + gone);
    Check({"library drive vanishes",
           world,
           {.mounts = {500, 501}, .dataSize = 1u << 20},
           Concat({{kChangerInquiry, kInventoryPassed, kMovedBetweenSlots, MountEmptyDrive(1000, 500),
                    {"Inquiry", kPassed, InquiryLines("TD0001")},
                    kAttributesRead,
                    {"Basic operations with tape.", kFailed, basicLines},
                    {"Reading/writing.", kFailed,
                     std::vector<std::string>{"[ ERROR  ] Error 0x40007: Error occurred while opening the file." + gone}},
                    {"Unmounting tape.", kFailed,
                     std::vector<std::string>{"[ ERROR  ] Error 0x1e30001: Cannot open device '/dev/st0'." + gone}},
                    MountEmptyDrive(1001, 501)},
                   DriveTestsWithData("TD0002", false),
                   {kUnmount,
                    {"Ejecting from changer.", kPassed,
                     std::vector<std::string>{"[ INFO   ] Moving tape from storage slot '1001' to import slot '10'.",
                                              "[ INFO   ] Ejecting tape from changer."}}}}),
           {Summary(kLibrary, kErrors), Summary(kDriveA, kErrors), Summary(kDriveB, kSuccessful), ""}});
}

TEST_F(FaultMatrix, AChangerRetriesAUnitAttentionButNotTenInARow) {
    // The changer answers its next commands with pending unit attentions (a
    // reset), one per command. The SCSI layer sends a command again at once
    // after one, ten attempts in all: one attention costs a retry, ten
    // outlast the attempts of the first command that meets them, the
    // capability read of "Inventory". The tests after it start afresh.
    const auto attentions = [](int times) {
        World world;
        world.faults = R"({"device": "changer", "times": )" + std::to_string(times) +
                       R"(, "unitAttention": {"key": 6, "asc": "0x29", "ascq": 0}})";
        return world;
    };
    const Step inventoryFailed{"Inventory", kFailed,
                               std::vector<std::string>{"[ ERROR  ] {error}{...}Sense key = 0x06(Unit attention){...}"
                                                        "(POWER ON, RESET, OR BUS DEVICE RESET OCCURRED){...}"}};
    const Row rows[] = {
        {"unit attention once",
         attentions(1),
         {},
         LibraryRun(kInventoryPassed, kMovedBetweenSlots, MountEmptyDrive(1000, 500), DriveTestsWithoutData(), kUnmount,
                    kEjected),
         {Summary(kLibrary, kSuccessful), Summary(kDriveA, kSuccessful), ""}},
        {"unit attention ten times",
         attentions(10),
         {},
         LibraryRun(inventoryFailed, kMovedBetweenSlots, MountEmptyDrive(1000, 500), DriveTestsWithoutData(), kUnmount,
                    kEjected),
         {Summary(kLibrary, kErrors), Summary(kDriveA, kSuccessful), ""}},
    };
    for (const Row& row : rows) Check(row);
}

}  // namespace
}  // namespace ChangerTestsSupport::Matrix
