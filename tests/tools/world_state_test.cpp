// The state file that carries the world from one tool's run to the next:
// what it must refuse, naming the file and the field.
#include "tools/tool_run.h"

namespace ToolCheck {
namespace {

class WorldStateTest : public ToolWorld {};

TEST_F(WorldStateTest, StateThatDoesNotFitTheScenarioStopsTheTool) {
    // A valid state to start from: what one run leaves behind.
    Output({"mtx", "-f", "/dev/sg2", "status"});
    const std::string valid = TestSupport::ReadWholeFile(StatePath());
    ASSERT_NE(valid.find("\"libraries\""), std::string::npos) << valid;

    const struct {
        const char* from;
        const char* to;
        const char* problem;
    } cases[] = {
        {"\"drive1\"", "\"drive9\"", "world.state: devices.drive9: no such device in the scenario"},
        {"\"clockMs\"", "\"clock\"", "world.state: (top level).clockMs: missing"},
        {"\"address\" : 1000", "\"address\" : 1099", "world.state: libraries.library[4].address: no such element"},
        {"\"threaded\" : false", "\"threaded\" : 0", "threaded: expected true or false"},
    };
    for (const auto& change : cases) {
        SCOPED_TRACE(change.problem);
        std::string broken = valid;
        const std::size_t at = broken.find(change.from);
        ASSERT_NE(at, std::string::npos) << change.from << " not in\n" << valid;
        broken.replace(at, std::string(change.from).size(), change.to);
        TestSupport::WriteWholeFile(StatePath(), broken);
        const TestSupport::ProcessResult refused = Run({"sg_inq", "/dev/sg2"});
        EXPECT_EQ(refused.exitCode, 125) << refused.output;
        EXPECT_NE(refused.output.find(change.problem), std::string::npos) << refused.output;
    }
}

}  // namespace
}  // namespace ToolCheck
