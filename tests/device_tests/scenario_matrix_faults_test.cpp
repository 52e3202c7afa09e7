// Rows of the scenario matrix where the fault lies in the data a drive gives
// back or in what a changer keeps reporting: data changed on the tape between
// writing and reading, and unit attentions that a changer reports once or ten
// times in a row. Each row runs the whole dispatch and checks every verdict,
// the lines that tell what went wrong, and the summary.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "device_tests/scenario_matrix.h"

namespace ChangerTestsSupport::Matrix {
namespace {

class FaultMatrix : public MatrixFixture {};

TEST_F(FaultMatrix, DataChangedOnTapeBetweenWritingAndReadingFailsReadingWriting) {
    // Block 10 of the first run's archive holds the stream from offset
    // 10 * 16384 - 32 (the volume header comes first); its first byte reads
    // back changed. The length and every status stay right: only comparing
    // the data tells.
    const Plans plans{.changer = false, .mounts = {}, .standalone = true, .dataSize = 1u << 20, .erase = true};
    Check({"data changed on tape",
           StandaloneWith("", R"({"device": "drive2", "kind": "changedData", "block": 10})"),
           plans,
           StandaloneRun(kAttributesRead, kErased, kBasicPassed,
                         {"Reading/writing.", kFailed,
                          FailedWhileReading(
                              "[ ERROR  ] Data read back differs from data written at byte offset 163808.")},
                         kEjectedAndInjected),
           {Summary(kStandalone, kErrors), ""}});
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
