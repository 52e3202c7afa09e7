// The state file that carries the world from one tool's run to the next:
// what it must refuse, naming the file and the field, and the tapes it
// carries as runs of equal objects.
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

namespace world_state_test {

constexpr const char* kTape = "/dev/nst0";

// Bytes that differ from one block to the next.
std::string Numbered(std::size_t size, char first) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(first + i % 251);
    return bytes;
}

Json::Value ParseJson(const std::string& text) {
    Json::Value value;
    Json::CharReaderBuilder builder;
    std::string problems;
    std::istringstream stream(text);
    EXPECT_TRUE(Json::parseFromStream(builder, stream, &value, &problems)) << problems << "\n" << text;
    return value;
}

class TapeRunsTest : public ToolWorld {
protected:
    // Writes `content` as one tape file in writes of `blockBytes` each; the
    // driver ends the file with a filemark when dd closes the node.
    void WriteFile(const std::string& content, std::size_t blockBytes, const std::string& name) {
        TestSupport::WriteWholeFile(WorkFile(name), content);
        Output({"dd", "if=" + name, std::string("of=") + kTape, "bs=" + std::to_string(blockBytes)});
    }

    std::string ReadFile(const std::string& name) {
        Output({"dd", std::string("if=") + kTape, "of=" + name, "bs=4096"});
        return TestSupport::ReadWholeFile(WorkFile(name));
    }

    // The first cartridge's tape, the one in the drive behind kTape.
    Json::Value SavedTape() const { return ParseJson(TestSupport::ReadWholeFile(StatePath()))["tapes"][0]; }
};

// Blocks of two lengths, a block of a third, filemarks alone and in pairs:
// each run ends where the kind, the length or the file changes, and the next
// tool finds every block's bytes and the head where the last one left it.
TEST_F(TapeRunsTest, TapeCarriedAsRunsReadsBackWithItsPosition) {
    const std::string first = Numbered(3 * 1024, 'a');
    const std::string second = Numbered(2500, 'k');
    Output({"mt", "-f", kTape, "setblk", "0"});
    WriteFile(first, 1024, "first");
    WriteFile(second, 1024, "second");  // 1024, 1024 and 452 bytes
    Output({"mt", "-f", kTape, "weof", "1"});
    Output({"mt", "-f", kTape, "seek", "5"});

    const Json::Value tape = SavedTape();
    EXPECT_EQ(tape["runs"], ParseJson("[[0, 1024, 0, 3], [1, 0, 3072, 1], [0, 1024, 3072, 2],"
                                      " [0, 452, 5120, 1], [1, 0, 5572, 2]]"))
        << tape;
    EXPECT_EQ(tape["position"].asUInt64(), 5u);

    EXPECT_NE(Output({"mt", "-f", kTape, "tell"}).find("At block 5."), std::string::npos);
    EXPECT_EQ(ReadFile("rest"), second.substr(1024));
    EXPECT_EQ(ReadFile("empty"), "");
    Output({"mt", "-f", kTape, "rewind"});
    EXPECT_EQ(ReadFile("first.back"), first);
    EXPECT_EQ(ReadFile("second.back"), second);
    Output({"mt", "-f", kTape, "eod"});
    EXPECT_NE(Output({"mt", "-f", kTape, "tell"}).find("At block 9."), std::string::npos);
}

TEST_F(TapeRunsTest, RunsThatDescribeNoTapeStopTheTool) {
    Output({"mt", "-f", kTape, "setblk", "0"});
    WriteFile(Numbered(3 * 1024, 'a'), 1024, "first");
    const Json::Value valid = ParseJson(TestSupport::ReadWholeFile(StatePath()));
    ASSERT_EQ(valid["tapes"][0]["runs"], ParseJson("[[0, 1024, 0, 3], [1, 0, 3072, 1]]")) << valid;

    const struct {
        const char* runs;
        const char* problem;
    } cases[] = {
        {R"("blocks")", "tapes[0].runs: expected an array"},
        {"[[0, 1024, 0]]", "tapes[0].runs[0]: expected [kind (0 block, 1 filemark), length, offset, count]"},
        {"[[0, 1024, 0, -3]]", "tapes[0].runs[0]: expected four numbers"},
        {"[[0, 1024, 0.5, 3]]", "tapes[0].runs[0]: expected four numbers"},
        {"[[2, 1024, 0, 3]]", "tapes[0].runs[0].kind: expected 0 (block) or 1 (filemark)"},
        {"[[0, 1024, 0, 3], [1, 8, 3072, 1]]", "tapes[0].runs[1].length: a filemark has no length"},
        {"[[0, 4294967296, 0, 1]]", "tapes[0].runs[0].length: a block holds at most 4294967295 bytes"},
        {"[[0, 1024, 0, 3], [1, 0, 3000, 1]]", "tapes[0].runs[1].offset: expected 3072"},
        {"[[0, 1024, 8, 3]]", "tapes[0].runs[0].offset: expected 0"},
        {"[[0, 1024, 0, 0]]", "tapes[0].runs[0].count: expected 1 or more, and no more than 16777216"},
        {"[[1, 0, 0, 16777217]]", "tapes[0].runs[0].count: expected 1 or more, and no more than 16777216"},
        {"[[1, 0, 0, 16777215], [1, 0, 0, 2]]", "tapes[0].runs[1].count"},
        {"[[0, 1024, 0, 3]]", "tapes[0].position: past the end of data"},
    };
    for (const auto& change : cases) {
        SCOPED_TRACE(change.runs);
        Json::Value broken = valid;
        broken["tapes"][0]["runs"] = ParseJson(change.runs);
        TestSupport::WriteWholeFile(StatePath(), Json::writeString(Json::StreamWriterBuilder(), broken));
        const TestSupport::ProcessResult refused = Run({"sg_inq", "/dev/sg2"});
        EXPECT_EQ(refused.exitCode, 125) << refused.output;
        EXPECT_NE(refused.output.find(std::string("world.state: ") + change.problem), std::string::npos)
            << refused.output;
    }
}

}  // namespace world_state_test
}  // namespace ToolCheck
