// The program's discovery against the real drivers: it finds the tape device
// through the tape driver's node and the changer through its SCSI generic
// node, and reads their identities with INQUIRY through those nodes, as the
// kernel read them when it found the devices.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "enterprise/rsm/scsi/include/commands_factory.h"
#include "enterprise/rsm/scsi/include/computer.h"
#include "enterprise/rsm/scsi/include/inquiry.h"
#include "kernel/executed.h"
#include "kernel/kernel_fixture.h"
#include "kernel/kernel_target.h"
#include "kernel/node_identifier.h"

namespace {

using namespace KernelTest;

std::vector<std::string> Paths(const std::vector<Scsi::DeviceIdentifier>& identifiers) {
    std::vector<std::string> paths;
    for (const auto& identifier : identifiers) paths.push_back(PathOf(identifier));
    return paths;
}

class DiscoveryTest : public KernelTargetTest {
protected:
    std::unique_ptr<Scsi::Computer> computer = Scsi::CreateComputer();
};

// The target reports one type for all its devices at a time, so the changer
// scan keeps every generic node while it reports medium changers and none
// while it reports tapes; the tape scan keeps the tape node either way.
TEST_F(DiscoveryTest, TheScansKeepTheNodesByTheTypeTheirInquiryReports) {
    const struct {
        std::uint8_t reportedType;
        std::vector<std::string> changers;
    } cases[] = {
        {Scsi::kDeviceTypeMediumChanger, GenericNodes()},
        {Scsi::kDeviceTypeSequentialAccess, {}},
    };
    ASSERT_EQ(GenericNodes().size(), 2u);
    for (const auto& c : cases) {
        SetReportedDeviceType(c.reportedType);
        std::vector<Scsi::DeviceIdentifier> found;
        computer->EnumerateChangers(found);
        EXPECT_EQ(Paths(found), c.changers) << "type " << int(c.reportedType);
        computer->EnumerateTapeDrives(found);
        EXPECT_EQ(Paths(found), std::vector<std::string>{target.tapeNode}) << "type " << int(c.reportedType);
    }
}

TEST_F(DiscoveryTest, TheIdentitiesComeThroughTheNodesTheScansFind) {
    const struct {
        const char* name;
        std::string node;
        std::string address;
    } cases[] = {
        {"tape", target.tapeNode, target.tape.address},
        {"changer", target.changer.genericNode, target.changer.address},
    };
    for (const auto& c : cases) {
        const std::shared_ptr<Scsi::Device> device = computer->OpenDevice(NodeIdentifier(c.node));
        const auto inquiry = Scsi::GetCommandsFactory().CreateInquiryCommand();
        const auto result = Executed(*inquiry, *device);
        ASSERT_FALSE(result->HasSense()) << c.name;
        const Scsi::InquiryData data = inquiry->GetInquiryData();
        const SysfsIdentity kernel = IdentityOf(c.address);
        EXPECT_EQ(data.DeviceType, Scsi::kDeviceTypeMediumChanger) << c.name;
        EXPECT_EQ(Unpadded(data.VendorId), kernel.vendor) << c.name;
        EXPECT_EQ(Unpadded(data.ProductId), kernel.model) << c.name;
        EXPECT_EQ(Unpadded(data.ProductRevisionLevel), kernel.revision) << c.name;
    }
}

}  // namespace
