// One call, one command at the device, through every kind of node the program
// sends commands to: the tape driver's node and the SCSI generic nodes of the
// tape device and of the changer. The 32-bit program's header goes through the
// kernel's 32-bit translation of SG_IO both ways: the reply and the sense the
// target sent come back to the command.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "enterprise/rsm/scsi/include/commands_factory.h"
#include "enterprise/rsm/scsi/include/device.h"
#include "enterprise/rsm/scsi/include/inquiry.h"
#include "enterprise/rsm/scsi/include/move_medium.h"
#include "kernel/executed.h"
#include "kernel/kernel_fixture.h"
#include "kernel/kernel_target.h"
#include "kernel/node_identifier.h"
#include "kernel/target_log.h"

namespace {

using namespace KernelTest;

std::vector<std::uint8_t> CdbOf(Scsi::CommandBase& command) {
    const Scsi::CommandBuffer& cdb = command.GetCdbBuffer();
    return {cdb.bytes.begin(), cdb.bytes.begin() + cdb.length};
}

struct Node {
    const char* name;
    std::string path;
    std::string address;
};

class CommandsOnceTest : public KernelTargetTest {
protected:
    std::vector<Node> Nodes() const {
        return {{"tape node", target.nonRewindingTapeNode, target.tape.address},
                {"tape's generic node", target.tape.genericNode, target.tape.address},
                {"changer's generic node", target.changer.genericNode, target.changer.address}};
    }

    // The device with its node open, so that what the tape driver sends as
    // its node opens is not counted.
    static std::shared_ptr<Scsi::Device> OpenedDevice(const Node& node) {
        const std::shared_ptr<Scsi::Device> device = Scsi::CreateDevice(NodeIdentifier(node.path));
        Executed(*Scsi::GetCommandsFactory().CreateTestUnitReadyCommand(), *device);
        return device;
    }
};

TEST_F(CommandsOnceTest, InquiryAndTestUnitReadyReachTheDeviceOncePerCall) {
    for (const Node& node : Nodes()) {
        const std::shared_ptr<Scsi::Device> device = OpenedDevice(node);
        const auto inquiry = Scsi::GetCommandsFactory().CreateInquiryCommand();
        const auto ready = Scsi::GetCommandsFactory().CreateTestUnitReadyCommand();
        for (Scsi::CommandBase* command : {static_cast<Scsi::CommandBase*>(inquiry.get()),
                                           static_cast<Scsi::CommandBase*>(ready.get())}) {
            TargetLog log;
            const auto result = Executed(*command, *device);
            EXPECT_FALSE(result->HasSense()) << node.name << ": " << command->DumpCdb();
            const std::vector<ReceivedCommand> received = log.Received(node.address);
            ASSERT_EQ(received.size(), 1u) << node.name << ": " << command->DumpCdb();
            EXPECT_EQ(received.front().cdb, CdbOf(*command)) << node.name;
        }
        EXPECT_EQ(Unpadded(inquiry->GetInquiryData().ProductId), IdentityOf(node.address).model) << node.name;
    }
}

// The target has no medium changer command set: it refuses MOVE MEDIUM, and
// the sense it sent is what the command reports.
TEST_F(CommandsOnceTest, TheSenseTheTargetSentComesBackOnce) {
    const Node changer = Nodes().back();
    const std::shared_ptr<Scsi::Device> device = OpenedDevice(changer);
    const auto move = Scsi::GetCommandsFactory().CreateMoveMediumCommand();
    move->SetSourceElementAddress(0x1000);
    move->SetDestinationElementAddress(0x1001);
    TargetLog log;
    const auto result = Executed(*move, *device);
    const std::vector<ReceivedCommand> received = log.Received(changer.address);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received.front().cdb, CdbOf(*move));
    ASSERT_TRUE(received.front().senseKey.has_value()) << "the target took MOVE MEDIUM";
    ASSERT_TRUE(result->HasSense());
    EXPECT_EQ(result->GetSense().SenseKey(), *received.front().senseKey);
    EXPECT_EQ(result->GetSense().Asc(), received.front().asc);
}

}  // namespace
