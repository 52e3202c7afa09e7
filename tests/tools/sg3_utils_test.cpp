// sg3-utils against the emulated host: what the tools decode must be what the
// scenario describes.
#include "tools/tool_run.h"

namespace ToolCheck {
namespace {

class Sg3UtilsTest : public ToolWorld {};

// INQUIRY through every generic node: standard data, and the serial number
// that sg_inq fetches from page 80h on its own and that -p 0x80 asks for.
TEST_F(Sg3UtilsTest, InquiryShowsEachDeviceOfTheScenario) {
    const struct {
        const char* node;
        const char* deviceType;
    } cases[] = {
        {"/dev/sg0", "tape"},
        {"/dev/sg1", "tape"},
        {"/dev/sg2", "medium changer"},
        {"/dev/sg3", "tape"},
    };
    for (const auto& probe : cases) {
        SCOPED_TRACE(probe.node);
        const Json::Value device = DeviceAt(probe.node);
        const std::string standard = Output({"sg_inq", probe.node});
        EXPECT_EQ(ValueAfter(standard, "Vendor identification:"), device["vendor"].asString());
        EXPECT_EQ(ValueAfter(standard, "Product identification:"), device["product"].asString());
        EXPECT_EQ(ValueAfter(standard, "Product revision level:"), device["revision"].asString());
        EXPECT_EQ(ValueAfter(standard, "Peripheral device type:"), probe.deviceType);
        EXPECT_EQ(ValueAfter(standard, "Unit serial number:"), device["serial"].asString());
        // Removable medium, SPC-4, response data format 2.
        EXPECT_NE(standard.find("RMB=1"), std::string::npos) << standard;
        EXPECT_NE(standard.find("[SPC-4]"), std::string::npos) << standard;
        EXPECT_NE(standard.find("Resp_data_format=2"), std::string::npos) << standard;

        const std::string serialPage = Output({"sg_inq", "-p", "0x80", probe.node});
        EXPECT_EQ(ValueAfter(serialPage, "Unit serial number:"), device["serial"].asString()) << serialPage;
    }
}

// A node the scenario lacks is missing as the kernel reports it.
TEST_F(Sg3UtilsTest, MissingNodeIsNotFound) {
    const TestSupport::ProcessResult result = Run({"sg_inq", "/dev/sg9"});
    EXPECT_NE(result.exitCode, 0);
    EXPECT_NE(result.output.find("No such file or directory"), std::string::npos) << result.output;
}

}  // namespace
}  // namespace ToolCheck
