// A signal that comes while the target holds a command: the command reaches
// the device once and ends as the device answered, whichever node it went
// through. A Ctrl-Z at a SCSI generic node waits for the command, as does a
// Ctrl-C that the program handles (the tape data tests' way: held while a
// command is in a driver); at the tape driver's node any signal waits, as the
// driver waits for the command without interruption.
//
// The command runs in a child process of its own group; a second child
// watches the kernel log for the command to reach the target and then sends
// the signal to that group, as a terminal does. The target holds the command
// for a few seconds; the sender checks that it was still in the device once
// the signal had been sent.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "core/common/error.h"
#include "enterprise/rsm/scsi/include/commands_factory.h"
#include "enterprise/rsm/scsi/include/device.h"
#include "enterprise/rsm/scsi/include/held_signals.h"
#include "enterprise/rsm/scsi/include/mode_sense.h"
#include "kernel/executed.h"
#include "kernel/kernel_fixture.h"
#include "kernel/kernel_target.h"
#include "kernel/node_identifier.h"
#include "kernel/target_log.h"
#include "support/child_process.h"

namespace {

using namespace KernelTest;

// Long enough for the sender to see the command and signal before the target
// answers, however slowly the guest runs; at the kernel's 250 ticks a second,
// five seconds.
constexpr int kHoldJiffies = 1250;
constexpr std::uint32_t kTimeoutSeconds = 60;
constexpr std::uint32_t kControlModePage = 0x0A00;

enum class Disposition {
    Default,             // the signal's own action (Ctrl-Z stops the process)
    HeldByTheProgram,    // a handler with SA_RESTART, registered to be held
    HandledNotHeld,      // a handler without SA_RESTART that no one registered
};

// How the sender's watch ended, as its exit status.
enum SenderEnd { kSentWhileHeld = 0, kSentAfterTheCommand = 1, kCommandNeverCame = 2 };

volatile sig_atomic_t g_handled = 0;
void CountSignal(int) { g_handled = g_handled + 1; }

class HeldCommandSignalsTest : public KernelTargetTest {
protected:
    void TearDown() override { SetResponseDelay(0); }
};

void SetDisposition(int signalNumber, Disposition disposition) {
    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    action.sa_handler = disposition == Disposition::Default ? SIG_DFL : CountSignal;
    action.sa_flags = disposition == Disposition::HeldByTheProgram ? SA_RESTART : 0;
    sigaction(signalNumber, &action, nullptr);
    if (disposition == Disposition::HeldByTheProgram) Scsi::HoldSignalDuringCommands(signalNumber);
}

// The sender: reads the command child's process id from the pipe, waits for
// the command at the device, signals the child's group and looks whether the
// command is still in the device. Gives up when the pipe's writers (the
// child, and the test until the child has ended) are gone without the
// command having come.
[[noreturn]] void Send(int signalNumber, int pidPipe, TargetLog& watch, const std::string& address,
                       const std::vector<std::uint8_t>& cdb) {
    pid_t pid = 0;
    if (read(pidPipe, &pid, sizeof pid) != sizeof pid) _exit(kCommandNeverCame);
    if (!watch.WaitFor(address, cdb, pidPipe)) _exit(kCommandNeverCame);
    kill(-pid, signalNumber);
    _exit(CommandsInDevice(address) > 0 ? kSentWhileHeld : kSentAfterTheCommand);
}

TEST_F(HeldCommandSignalsTest, TheCommandReachesTheDeviceOnceAndEndsAsTheDeviceAnswered) {
    const struct {
        const char* name;
        std::string node;
        std::string address;
        int signal;
        Disposition disposition;
        int stops;
        int handled;
    } cases[] = {
        {"Ctrl-Z at the changer's generic node", target.changer.genericNode, target.changer.address, SIGTSTP,
         Disposition::Default, 1, 0},
        {"a Ctrl-C the program handles at the changer's generic node", target.changer.genericNode,
         target.changer.address, SIGINT, Disposition::HeldByTheProgram, 0, 1},
        {"Ctrl-Z at the tape node", target.nonRewindingTapeNode, target.tape.address, SIGTSTP,
         Disposition::Default, 1, 0},
        {"a handled signal no one holds at the tape node", target.nonRewindingTapeNode, target.tape.address,
         SIGUSR1, Disposition::HandledNotHeld, 0, 1},
    };
    for (const auto& c : cases) {
        const auto sense = Scsi::GetCommandsFactory().CreateModeSenseCommand(Scsi::kModeSenseReplyBytes);
        sense->SetPageCode(kControlModePage);
        const Scsi::CommandBuffer& cdbBuffer = sense->GetCdbBuffer();
        const std::vector<std::uint8_t> cdb(cdbBuffer.bytes.begin(), cdbBuffer.bytes.begin() + cdbBuffer.length);

        // The node opens before the target holds commands: the tape driver
        // sends commands of its own as its node opens. The child uses the
        // device it inherits.
        SetResponseDelay(0);
        const std::shared_ptr<Scsi::Device> device = Scsi::CreateDevice(NodeIdentifier(c.node));
        Executed(*Scsi::GetCommandsFactory().CreateTestUnitReadyCommand(), *device);
        SetResponseDelay(kHoldJiffies);

        TargetLog count;
        TargetLog watch;
        int pidPipe[2];
        ASSERT_EQ(pipe(pidPipe), 0);
        const pid_t sender = fork();
        ASSERT_GE(sender, 0);
        if (sender == 0) {
            close(pidPipe[1]);
            Send(c.signal, pidPipe[0], watch, c.address, cdb);
        }
        const TestSupport::ForkedEnd end = TestSupport::RunForked([&]() -> std::string {
            g_handled = 0;
            SetDisposition(c.signal, c.disposition);
            const pid_t self = getpid();
            if (write(pidPipe[1], &self, sizeof self) != sizeof self) return "the sender was not told";
            std::string found;
            try {
                const auto result = sense->Execute(*device, kTimeoutSeconds);
                if (result->HasSense()) found += "the command ended with sense; ";
            } catch (const Common::Error& error) {
                found += "the command failed: " + Common::FormatErrorUtf8(error) + "; ";
            }
            if (g_handled != c.handled) found += "the handler ran " + std::to_string(g_handled) + " times; ";
            return found;
        });
        close(pidPipe[1]);
        close(pidPipe[0]);
        int senderStatus = 0;
        ASSERT_EQ(waitpid(sender, &senderStatus, 0), sender);

        ASSERT_TRUE(WIFEXITED(senderStatus)) << c.name;
        EXPECT_NE(WEXITSTATUS(senderStatus), kCommandNeverCame) << c.name << ": the command never reached the target";
        EXPECT_NE(WEXITSTATUS(senderStatus), kSentAfterTheCommand)
            << c.name << ": the target had answered before the signal; hold the command longer";
        EXPECT_EQ(end.exitCode, 0) << c.name << ", ended by signal " << end.signal;
        EXPECT_EQ(end.report, "") << c.name;
        EXPECT_EQ(end.stops, c.stops) << c.name;
        EXPECT_EQ(CountOf(count.Received(c.address), cdb), 1) << c.name;
    }
}

}  // namespace
