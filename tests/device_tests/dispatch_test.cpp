// The per-device dispatch: the fixed order of a changer's tests and of the
// tests of the drives mounted in it, the plan's switches, and the errors
// outside any test that end the run instead of a test.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "changer_checks_fixture.h"
#include "core/common/error.h"
#include "enterprise/rsm/mtx/hcl/device_check_dispatch.h"

namespace ChangerTestsSupport {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

constexpr Common::ErrorKind kDeviceTypeMismatch = 0x1FB0002;
constexpr Common::ErrorKind kSlotNotFound = 0x1FB0003;

// Drive tests that need no tape data: the drive's "Inquiry" alone.
constexpr Hcl::DriveTestSettings kInquiryOnly{.erase = false, .dataSize = 0, .tapeAttributes = false};

struct Switches {
    bool inquiry = true;
    bool inventory = true;
    bool move = true;
    bool eject = true;
    bool driveSettings = true;
};

Hcl::DeviceTestSettings ChangerPlan(const Switches& on, std::map<std::uint32_t, Scsi::DeviceIdentifier> drives,
                                    const char16_t* changer = u"/dev/sg0") {
    Hcl::DeviceTestSettings plan;
    plan.eject = on.eject;
    plan.changer = Hcl::ChangerTestSettings{on.inquiry, on.inventory, on.move, Node(changer)};
    if (on.driveSettings) plan.drive = kInquiryOnly;
    plan.drives = std::move(drives);
    return plan;
}

class DispatchTest : public ChangerTestsTest {
protected:
    // Runs the plan the way main does; an error that leaves the dispatch is
    // kept in `escaped`.
    std::vector<TestBlock> Run(const Hcl::DeviceTestSettings& plan) {
        const Hcl::TestContext context{computer.get(), &configuration};
        return Blocks(CaptureLines([&] {
            try {
                Hcl::RunDeviceTests(context, plan);
            } catch (const Common::Error& error) {
                escaped = error;
            }
        }));
    }

    // One tape in slot 1000 of a library that unloads its drive itself.
    void StartWithOneTape() {
        Start(SmallLibrary{.cartridges = InSlot(1000, "E01001L8"),
                           .libraryOptions = R"(, "unloadBeforeMove": false)"});
    }

    std::optional<Common::Error> escaped;
};

TEST_F(DispatchTest, AChangerWithTwoDrivesRunsEveryTestInTheFixedOrder) {
    Start("library_a.json");
    // Listed out of order: the drives are taken in ascending slot address.
    const std::vector<TestBlock> blocks =
        Run(ChangerPlan({}, {{501, Node(u"/dev/st1")}, {500, Node(u"/dev/st0")}}));
    EXPECT_FALSE(escaped.has_value());
    EXPECT_THAT(Names(blocks),
                ElementsAre("Inquiry", "Inventory", "Moving tape between slots.", "Mounting tape.", "Inquiry",
                            "Unmounting tape.", "Mounting tape.", "Inquiry", "Unmounting tape.",
                            "Ejecting from changer."));
    ASSERT_GE(blocks.size(), 7u);
    EXPECT_EQ(blocks[3].lines.back(), "[ INFO   ] Moving tape from slot '1000' to drive slot '500'.");
    EXPECT_EQ(blocks[6].lines.back(), "[ INFO   ] Moving tape from slot '1000' to drive slot '501'.");
    // Each drive's own tests count for the drive, the mount tests for the
    // changer; the library wants an eject before the robot takes a tape out
    // and keeps the ejected tape in its import slot: warnings, no error.
    EXPECT_THAT(Hcl::TestResults, ElementsAre(std::pair{kDrive0, Hcl::kStatusSuccess},
                                              std::pair{kDrive1, Hcl::kStatusSuccess},
                                              std::pair{kChanger, Hcl::kStatusWarning}));
}

struct SwitchCase {
    const char* name;
    Switches on;
    bool listDrive;
    std::vector<std::string> names;
};

TEST_F(DispatchTest, ThePlanSwitchesTestsOnAndOff) {
    const std::vector<std::string> changerTests = {"Inquiry", "Inventory", "Moving tape between slots.",
                                                   "Ejecting from changer."};
    const SwitchCase cases[] = {
        {"changer tests off, one drive",
         {.inquiry = false, .inventory = false, .move = false, .eject = false}, true,
         {"Mounting tape.", "Inquiry", "Unmounting tape."}},
        {"a drive listed without drive settings is not mounted", {.driveSettings = false}, true, changerTests},
        {"drive settings without a drive listed", {}, false, changerTests},
        {"the eject alone", {.inquiry = false, .inventory = false, .move = false, .driveSettings = false}, true,
         {"Ejecting from changer."}},
    };
    for (const SwitchCase& c : cases) {
        SCOPED_TRACE(c.name);
        StartWithOneTape();
        std::map<std::uint32_t, Scsi::DeviceIdentifier> drives;
        if (c.listDrive) drives[500] = Node(u"/dev/st0");
        EXPECT_THAT(Names(Run(ChangerPlan(c.on, drives))), ElementsAreArray(c.names));
        EXPECT_FALSE(escaped.has_value());
    }
}

TEST_F(DispatchTest, AStandaloneDrivePlanRunsTheDriveSequence) {
    Start("library_a.json");
    Hcl::DeviceTestSettings plan;
    plan.eject = true;
    plan.drive = kInquiryOnly;
    plan.drives[0] = Node(u"/dev/st0");
    EXPECT_THAT(Names(Run(plan)), ElementsAre("Inquiry", "Ejecting tape from drive."));
    EXPECT_FALSE(escaped.has_value());
    EXPECT_TRUE(Hcl::TestResults.contains(kDrive0));
    EXPECT_FALSE(Hcl::TestResults.contains(kChanger));
}

struct EscapeCase {
    const char* name;
    const char16_t* changer;
    std::uint32_t driveSlot;
    std::optional<Emulator::FaultRule> changerFault;
    Common::ErrorKind kind;  // 0: only that some error escaped
    std::vector<std::string> names;
};

TEST_F(DispatchTest, AnErrorOutsideTheTestsReachesTheCaller) {
    Emulator::FaultRule serialPageFails = SenseFault(kInquiry, {0x04, 0x44, 0x00}, 0, 0);
    serialPageFails.opcode.reset();
    serialPageFails.pattern = Emulator::CdbPattern{{0x12, 0x01, 0x80}, {0xFF, 0x01, 0xFF}};
    const EscapeCase cases[] = {
        {"the changer's identifier names a tape drive", u"/dev/st0", 500, std::nullopt, kDeviceTypeMismatch, {}},
        {"the changer's serial number page cannot be read", u"/dev/sg0", 500, serialPageFails, 0, {}},
        // The mount test's preparation fails before any of its scopes opens;
        // the eject test after it does not run.
        {"a drive slot address outside the changer's range", u"/dev/sg0", 600, std::nullopt, kSlotNotFound,
         {"Inquiry", "Inventory", "Moving tape between slots."}},
    };
    for (const EscapeCase& c : cases) {
        SCOPED_TRACE(c.name);
        escaped.reset();
        StartWithOneTape();
        if (c.changerFault) Device("changer").AddFault(*c.changerFault);
        const std::vector<TestBlock> blocks = Run(ChangerPlan({}, {{c.driveSlot, Node(u"/dev/st0")}}, c.changer));
        ASSERT_TRUE(escaped.has_value());
        EXPECT_FALSE(escaped->IsEmpty());
        if (c.kind != 0) {
            EXPECT_EQ(escaped->Kind(), c.kind);
        }
        EXPECT_THAT(Names(blocks), ElementsAreArray(c.names));
        for (const TestBlock& block : blocks) EXPECT_FALSE(block.result.empty()) << block.name;
    }
}

}  // namespace
}  // namespace ChangerTestsSupport
