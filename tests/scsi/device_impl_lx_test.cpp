// The Linux device: identifiers, the lazy open and what one SG_IO call hands
// to the driver, run against the emulated host.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <barrier>
#include <cerrno>
#include <thread>

#include "emulator/emulator_fixture.h"
#include "enterprise/rsm/scsi/include/commands_factory.h"
#include "enterprise/rsm/scsi/include/device.h"
#include "enterprise/rsm/scsi/include/held_signals.h"
#include "scsi_test_helpers.h"
#include "support/child_process.h"
#include "support/fresh_process.h"

namespace {

using Scsi::DeviceIdentifier;

// The helper takes the path first and defaults the numbers to zero, while the identifier's own
// field order puts the mode before the path. Mode 0 is addressing by path.
DeviceIdentifier Identifier(const char16_t* path, std::uint8_t mode = 0, std::uint8_t pathId = 0,
                            std::uint8_t target = 0, std::uint8_t lun = 0) {
    return DeviceIdentifier{mode, path, pathId, target, lun};
}

TEST(DeviceIdentifierTest, OrdersByPathCodeUnitsThenTheNumbers) {
    // Each entry must sort strictly before the next. The path decides first, by UTF-16 code units,
    // so "/dev/sg10" precedes "/dev/sg2" ('1' < '2') and é (0xE9) precedes 0xFFFF. For one path,
    // the mode outweighs the path id, which outweighs the target, which outweighs the lun.
    const DeviceIdentifier ordered[] = {
        Identifier(u"/dev/sg1"),
        Identifier(u"/dev/sg1", 0, 0, 0, 1),
        Identifier(u"/dev/sg1", 0, 0, 1, 0),
        Identifier(u"/dev/sg1", 0, 1, 0, 0),
        Identifier(u"/dev/sg1", 1, 0, 0, 0),
        Identifier(u"/dev/sg10"),
        Identifier(u"/dev/sg2"),
        Identifier(u"/dev/sg2\u00e9"),
        Identifier(u"/dev/sg2\uffff"),
    };
    for (std::size_t i = 1; i < std::size(ordered); ++i) {
        EXPECT_LT(ordered[i - 1], ordered[i]) << i;
        // Checking the reverse comparison too shows the order is strict, not merely true in one
        // direction.
        EXPECT_FALSE(ordered[i] < ordered[i - 1]) << i;
    }
    EXPECT_EQ(Identifier(u"/dev/st0"), Identifier(u"/dev/st0"));
}

TEST(DeviceIdentifierTest, TextIsThePathOrThePathWithItsIds) {
    // Mode 0 prints the path alone. Another mode appends the path id, target and lun, as in "X,
    // path=0, target=3, lun=1".
    EXPECT_EQ(Scsi::DeviceIdentifierToString(Identifier(u"/dev/sg3")), u"/dev/sg3");
    EXPECT_EQ(Scsi::DeviceIdentifierToString(Identifier(u"X", 1, 0, 3, 1)), u"X, path=0, target=3, lun=1");
}

TEST(CreateDeviceTest, OnlyAddressingByPathIsSupported) {
    try {
        // Mode 1 fails when the device is created, before any command, with a single error record.
        Scsi::CreateDevice(Identifier(u"/dev/sg0", 1));
        FAIL() << "no error";
    } catch (const Common::Error& error) {
        const auto records = ScsiTest::Records(error);
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].kind, Scsi::kErrorCannotOpenDevice);
        EXPECT_EQ(records[0].text, "Unsupported addressing mode for this system.");
    }
}

// Each test starts from the one-drive scenario, whose drive is named drive0.
class LinuxDeviceTest : public Emulator::EmulatedHostTest {
protected:
    void SetUp() override {
        EmulatedHostTest::SetUp();
        Load("one_drive.json");
    }

    // Runs TEST UNIT READY with the given timeout and returns what reached the driver.
    Emulator::TransferRecord SendTestUnitReady(Scsi::Device& device, std::uint32_t timeoutSeconds) {
        // The returned record is the host's last transfer, so it is the one this command produced.
        auto command = Scsi::GetCommandsFactory().CreateTestUnitReadyCommand();
        auto result = command->Execute(device, timeoutSeconds);
        EXPECT_FALSE(result->HasSense());
        return host.Transfers().back();
    }
};

TEST_F(LinuxDeviceTest, MissingNodeFailsEveryOpenUntilItExists) {
    // Creation succeeds although the node is absent. The open, and its failure, come with each
    // command, so both attempts fail the same way.
    auto device = Scsi::CreateDevice(Identifier(u"/dev/st7"));
    auto command = Scsi::GetCommandsFactory().CreateTestUnitReadyCommand();
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            command->Execute(*device, 10);
            FAIL() << "no error";
        } catch (const Common::Error& error) {
            const auto records = ScsiTest::Records(error);
            ASSERT_EQ(records.size(), 2u);
            EXPECT_EQ(records[0].kind, Scsi::kErrorCannotOpenDevice);
            EXPECT_EQ(records[0].text, "Cannot open device '/dev/st7'.");
            EXPECT_EQ(records[1].kind, Common::kPosixErrorKind);
            // The second record carries the errno of the failed open, ENOENT, in its size field.
            EXPECT_EQ(error.chain->next->size, static_cast<std::uint32_t>(ENOENT));
        }
    }
    // Once the node exists, the same device and command succeed, so a failed open is tried again
    // rather than remembered.
    host.AddNode("/dev/st7", host.FindDevice("drive0"));
    EXPECT_FALSE(command->Execute(*device, 10)->HasSense());
}

TEST_F(LinuxDeviceTest, NodeOpensOnceAndClosesWithTheDevice) {
    auto device = Scsi::CreateDevice(Identifier(u"/dev/sg0"));
    // Creating the device opens nothing. The first command opens the node, the second reuses that
    // descriptor, and destroying the device closes it.
    EXPECT_EQ(host.OpenCount("/dev/sg0"), 0u);
    SendTestUnitReady(*device, 10);
    SendTestUnitReady(*device, 10);
    EXPECT_EQ(host.OpenCount("/dev/sg0"), 1u);
    EXPECT_EQ(host.LiveDescriptorCount("/dev/sg0"), 1u);
    device.reset();
    EXPECT_EQ(host.LiveDescriptorCount("/dev/sg0"), 0u);
}

// A command is one SG_IO call on a generic node as on a tape node: a 64-bit
// kernel refuses the 32-bit program's header written to a generic node, as
// the emulated driver does, and would send nothing.
TEST_F(LinuxDeviceTest, ACommandIsOneSgIoCallOnGenericAndTapeNodesAlike) {
    // Each node type must produce exactly one recorded transfer per command. An error becomes a
    // test failure naming its last record instead of ending the loop.
    for (const char16_t* path : {u"/dev/sg0", u"/dev/st0"}) {
        auto device = Scsi::CreateDevice(Identifier(path));
        const std::uint64_t before = host.TransferCount();
        auto testUnitReady = Scsi::GetCommandsFactory().CreateTestUnitReadyCommand();
        try {
            EXPECT_FALSE(testUnitReady->Execute(*device, 10)->HasSense());
        } catch (const Common::Error& error) {
            ADD_FAILURE() << ScsiTest::Records(error).back().text;
        }
        EXPECT_EQ(host.TransferCount() - before, 1u);
    }
}

// The barrier releases eight threads together so their first commands race for the lazy open. Open
// counts accumulate across rounds, so round n expects n + 1 opens, and each round's device must
// leave no descriptor behind.
TEST_F(LinuxDeviceTest, ThreadsSendingTheFirstCommandTogetherOpenTheNodeOnce) {
    constexpr int kThreads = 8;
    constexpr int kRounds = 20;
    for (int round = 0; round < kRounds; ++round) {
        auto device = Scsi::CreateDevice(Identifier(u"/dev/st0"));
        std::barrier start(kThreads);
        std::vector<std::thread> threads;
        for (int i = 0; i < kThreads; ++i) {
            threads.emplace_back([&] {
                auto command = Scsi::GetCommandsFactory().CreateTestUnitReadyCommand();
                start.arrive_and_wait();
                EXPECT_FALSE(command->Execute(*device, 10)->HasSense());
            });
        }
        for (auto& thread : threads) thread.join();
        ASSERT_EQ(host.OpenCount("/dev/st0"), static_cast<std::uint32_t>(round + 1)) << "round " << round;
        device.reset();
        ASSERT_EQ(host.LiveDescriptorCount("/dev/st0"), 0u) << "round " << round;
    }
}

TEST_F(LinuxDeviceTest, CdbLengthNeverReachesPastTheCdbBytes) {
    auto device = Scsi::CreateDevice(Identifier(u"/dev/st0"));
    const struct {
        std::uint32_t length;
        std::size_t vectorSize;
        std::uint8_t sentLength;
    } cases[] = {{12, 6, 6}, {6, 6, 6}, {6, 10, 6}, {0xFFFFFFFF, 6, 6}};
    for (const auto& c : cases) {
        auto command = Scsi::GetCommandsFactory().CreateTestUnitReadyCommand();
        command->GetCdbBuffer().bytes.resize(c.vectorSize, 0);
        // Shrinking asks the vector's capacity down to its size, so a read past the CDB bytes
        // would leave the allocation.
        command->GetCdbBuffer().bytes.shrink_to_fit();
        command->GetCdbBuffer().length = c.length;
        command->Execute(*device, 10);
        EXPECT_EQ(host.Transfers().back().cmdLen, c.sentLength) << c.length << " of " << c.vectorSize;
        EXPECT_EQ(host.Transfers().back().cdb.size(), c.sentLength);
    }
}

TEST_F(LinuxDeviceTest, CdbLongerThanTheDriverFieldIsRefused) {
    auto device = Scsi::CreateDevice(Identifier(u"/dev/st0"));
    auto command = Scsi::GetCommandsFactory().CreateTestUnitReadyCommand();
    // 262 bytes do not fit the one-byte command length field of the SG_IO header, whose largest
    // value is 255.
    command->GetCdbBuffer().bytes.resize(262, 0);
    command->GetCdbBuffer().length = 262;
    try {
        command->Execute(*device, 10);
        FAIL() << "no error";
    } catch (const Common::Error& error) {
        const auto records = ScsiTest::Records(error);
        // There are three records: the middle one is a failure to execute, and the last carries
        // EINVAL in its size field. Nothing reaches the driver.
        ASSERT_EQ(records.size(), 3u);
        EXPECT_EQ(records[1].kind, Scsi::kErrorCannotExecute);
        EXPECT_EQ(error.chain->next->next->size, static_cast<std::uint32_t>(EINVAL));
    }
    EXPECT_TRUE(host.Transfers().empty());
}

TEST_F(LinuxDeviceTest, CommandWithoutReplyGoesFromDeviceWithNoData) {
    auto device = Scsi::CreateDevice(Identifier(u"/dev/sg0"));
    // The timeout is 300 s. A command with no reply still goes with the from-device direction (-3,
    // SG_DXFER_FROM_DEV), zero length and a null data pointer. It also carries a 252-byte sense
    // buffer and the six zero bytes of TEST UNIT READY.
    const Emulator::TransferRecord sent = SendTestUnitReady(*device, 300);
    EXPECT_EQ(sent.dxferDirection, -3);
    EXPECT_EQ(sent.dxferLen, 0u);
    EXPECT_TRUE(sent.dataPointerNull);
    EXPECT_EQ(sent.cmdLen, 6);
    EXPECT_EQ(sent.mxSbLen, 252);
    EXPECT_EQ(sent.timeoutMs, 300000u);
    EXPECT_EQ(sent.cdb, (std::vector<std::uint8_t>{0, 0, 0, 0, 0, 0}));
}

// Seconds become milliseconds by multiplying by 1000, clamped at 0xFFFFFFFF. 4294967 s gives
// 4294967000 ms, which fits. 4294968 s would be 4294968000 ms and is clamped, as is the largest
// input.
TEST_F(LinuxDeviceTest, TimeoutInMillisecondsSaturates) {
    auto device = Scsi::CreateDevice(Identifier(u"/dev/sg0"));
    EXPECT_EQ(SendTestUnitReady(*device, 4294967u).timeoutMs, 4294967000u);
    EXPECT_EQ(SendTestUnitReady(*device, 4294968u).timeoutMs, 0xFFFFFFFFu);
    EXPECT_EQ(SendTestUnitReady(*device, 0xFFFFFFFFu).timeoutMs, 0xFFFFFFFFu);
}

TEST_F(LinuxDeviceTest, DescriptorSenseOfMaximumSizeArrivesConverted) {
    // This is descriptor-format sense: response code 0x72, key 3 in byte 1, ASC 0x11 in byte 2,
    // and additional length 88 in byte 7, so 8 + 88 = 96 bytes in all.
    std::vector<std::uint8_t> sense(96, 0);
    sense[0] = 0x72;
    sense[1] = 0x03;
    sense[2] = 0x11;
    sense[7] = 88;
    // This is a field replaceable unit descriptor: type 0x03, additional length 2, a reserved
    // byte, then FRU code 0x21.
    const std::uint8_t fru[] = {0x03, 0x02, 0x00, 0x21};
    std::copy(std::begin(fru), std::end(fru), sense.begin() + 8);
    Emulator::FaultRule rule;
    rule.action.senseBytes = sense;
    host.FindDevice("drive0")->AddFault(rule);

    auto device = Scsi::CreateDevice(Identifier(u"/dev/sg0"));
    auto result = Scsi::GetCommandsFactory().CreateTestUnitReadyCommand()->Execute(*device, 10);
    // The converted sense keeps response code 0x72, its accessors still read key 3 and ASC 0x11,
    // and the FRU code lands at byte 14, where fixed format keeps it.
    const Scsi::SENSE_DATA fixed = result->GetSense();
    EXPECT_EQ(fixed.ResponseCode(), 0x72);
    EXPECT_EQ(fixed.SenseKey(), 3);
    EXPECT_EQ(fixed.Asc(), 0x11);
    EXPECT_EQ(fixed.bytes[14], 0x21);
}

// A signal whose handler has SA_RESTART comes while the driver has a TEST
// UNIT READY the drive answers MEDIUM ERROR, on the drive's generic node.
// Registered as held, it is taken as the call returns, and the command
// reaches the drive once with its sense kept; not registered, it has the
// driver give the command up, and the restarted call sends it again, the
// medium error (of one command) lost with the first. The thread has its mask
// of before back exactly: a registered signal it blocked before stays blocked
// (and pending), as does another it blocked.
volatile sig_atomic_t g_handled = 0;
// Counts each delivery of SIGUSR1 to the handler.
void NoteSignal(int) { g_handled = g_handled + 1; }

TEST_F(LinuxDeviceTest, ASignalHeldDuringACommandOfTheGenericNodeNeitherRepeatsNorLosesIt) {
    // Handlers and masks belong to the whole process, so the body runs only where the helper
    // returns false.
    if (TestSupport::RerunAloneInFreshProcess()) return;
    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    action.sa_handler = NoteSignal;
    action.sa_flags = SA_RESTART;
    ASSERT_EQ(sigaction(SIGUSR1, &action, nullptr), 0);
    sigset_t usr1;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    sigset_t usr2;
    sigemptyset(&usr2);
    sigaddset(&usr2, SIGUSR2);
    // SIGUSR2 stays blocked through every case, as a signal the thread blocked that is never
    // registered.
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &usr2, nullptr), 0);
    const struct {
        const char* name;
        bool registered;
        bool blockedBefore;
        std::uint64_t sent;
    } cases[] = {
        {"registered", true, false, 1},
        {"not registered", false, false, 2},
        {"registered and blocked before", true, true, 1},
    };
    for (const auto& c : cases) {
        // Registration and the mask change come before the scenario and the device, so they are in
        // force for the whole command.
        if (c.registered) Scsi::HoldSignalDuringCommands(SIGUSR1);
        if (c.blockedBefore) {
            ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &usr1, nullptr), 0);
        }
        // Reloading per case restarts the transfer count and gives drive0 this case's two faults
        // on TEST UNIT READY (opcode 0x00).
        Load("one_drive.json");
        Emulator::FaultRule signal;
        signal.opcode = 0x00;
        signal.action.kind = Emulator::FaultAction::Kind::Signal;
        signal.action.value = SIGUSR1;
        Emulator::FaultRule mediumError;
        mediumError.opcode = 0x00;
        // This is fixed-format sense: response code 0x70, key 3 (MEDIUM ERROR), additional length
        // 10, ASC 0x11.
        mediumError.action.senseBytes = {0x70, 0, 0x03, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x11, 0, 0, 0, 0, 0};
        host.FindDevice("drive0")->AddFault(signal);
        host.FindDevice("drive0")->AddFault(mediumError);
        g_handled = 0;

        auto device = Scsi::CreateDevice(Identifier(u"/dev/sg0"));
        const auto result = Scsi::GetCommandsFactory().CreateTestUnitReadyCommand()->Execute(*device, 10);
        // Registration is undone right after the command, so the next case starts unregistered and
        // the mask read below is what the command left.
        Scsi::StopHoldingSignalDuringCommands(SIGUSR1);
        // When the signal was blocked before, it stays pending and the handler has not yet run.
        EXPECT_EQ(g_handled, c.blockedBefore ? 0 : 1) << c.name;
        EXPECT_EQ(host.TransferCount(), c.sent) << c.name;
        EXPECT_EQ(result->HasSense(), c.sent == 1) << c.name << ": the medium error";
        sigset_t mask;
        ASSERT_EQ(pthread_sigmask(SIG_BLOCK, nullptr, &mask), 0);
        EXPECT_EQ(sigismember(&mask, SIGUSR1), c.blockedBefore ? 1 : 0) << c.name;
        EXPECT_EQ(sigismember(&mask, SIGUSR2), 1) << c.name;
        // Unblocking SIGUSR1 delivers the pending signal in the blocked case and changes nothing
        // in the others, so every case ends with exactly one handler run.
        ASSERT_EQ(pthread_sigmask(SIG_UNBLOCK, &usr1, nullptr), 0);
        EXPECT_EQ(g_handled, 1) << c.name << ": the signal was lost";
    }
}

// MOVE MEDIUM through the changer's generic node while a signal comes. A
// job-control stop (Ctrl-Z, SIGTTIN, SIGTTOU) is held until the move has
// returned and stops the program then, as a handled Ctrl-C registered as held
// runs its handler then: the move reaches the library once and ends well, and
// the thread's mask is as before. SIGSTOP cannot be held: the driver gives the
// move up, and the call the kernel restarts after SIGCONT sends it again,
// which finds its source empty.
volatile sig_atomic_t g_interrupts = 0;
void NoteInterrupt(int) { g_interrupts = g_interrupts + 1; }

TEST_F(LinuxDeviceTest, AMoveMediumReachesTheLibraryOnceWhateverSignalCanBeHeld) {
    // Job-control stops and dispositions act on the whole process, so each case runs in a forked
    // child. The child returns a report that is empty when all its checks pass.
    if (TestSupport::RerunAloneInFreshProcess()) return;
    const struct {
        const char* name;
        int signal;
        bool handled;  // by a handler with SA_RESTART, registered as held
        int stops;
        long moves;  // that reached the library
    } cases[] = {
        {"Ctrl-Z", SIGTSTP, false, 1, 1},
        {"SIGTTIN", SIGTTIN, false, 1, 1},
        {"SIGTTOU", SIGTTOU, false, 1, 1},
        {"a handled Ctrl-C", SIGINT, true, 0, 1},
        {"SIGSTOP", SIGSTOP, false, 1, 2},
    };
    for (const auto& c : cases) {
        const TestSupport::ForkedEnd end = TestSupport::RunForked([&]() -> std::string {
            if (c.handled) {
                struct sigaction action {};
                sigemptyset(&action.sa_mask);
                action.sa_handler = NoteInterrupt;
                action.sa_flags = SA_RESTART;
                sigaction(c.signal, &action, nullptr);
                Scsi::HoldSignalDuringCommands(c.signal);
            } else {
                // The unhandled cases get the default action, so the job-control signals stop the
                // child.
                signal(c.signal, SIG_DFL);
            }
            // The scenario has one changer with transport 1, slots 100 and 101, and cartridge A1
            // in slot 100. A MOVE MEDIUM (0xA5) there raises the case's signal.
            Emulator::LoadScenarioText(host, R"({
                "devices": [{"name": "changer", "kind": "changer", "vendor": "QUORVEX", "serial": "L1"}],
                "libraries": [{"changer": "changer", "transport": {"first": 1, "count": 1},
                               "storage": {"first": 100, "count": 2}}],
                "cartridges": [{"barcode": "A1", "at": {"library": "changer", "element": 100}}],
                "nodes": [{"path": "/dev/sg0", "device": "changer"}],
                "faults": [{"device": "changer", "opcode": "0xA5", "signal": )" +
                                                     std::to_string(c.signal) + "}]}",
                                       "faults.json");
            auto device = Scsi::CreateDevice(Identifier(u"/dev/sg0"));
            auto move = Scsi::GetCommandsFactory().CreateMoveMediumCommand();
            // The move goes from slot 100 to slot 101, with a 300 s timeout.
            move->SetSourceElementAddress(100);
            move->SetDestinationElementAddress(101);
            std::string found;
            try {
                const auto result = move->Execute(*device, 300);
                // Sent again, the move finds its source empty.
                if (result->HasSense() != (c.moves > 1)) found += "the move ended otherwise; ";
            } catch (const Common::Error&) {
                found += "the move failed; ";
            }
            const auto& received = host.FindDevice("changer")->ReceivedCdbs();
            // Counts the MOVE MEDIUM CDBs in the changer's command log.
            const auto moves = std::count_if(received.begin(), received.end(),
                                             [](const auto& cdb) { return !cdb.empty() && cdb[0] == 0xA5; });
            if (moves != c.moves) found += std::to_string(moves) + " moves reached the library; ";
            sigset_t mask;
            pthread_sigmask(SIG_BLOCK, nullptr, &mask);
            // None of the signals the cases hold may stay blocked once the move has returned.
            for (const int held : {SIGTSTP, SIGTTIN, SIGTTOU, SIGINT})
                if (sigismember(&mask, held) == 1) found += "signal " + std::to_string(held) + " left blocked; ";
            auto library = host.FindLibrary("changer");
            // In every case A1 ends in slot 101, including SIGSTOP, where the first move had
            // already taken it there.
            if (!library->Full(*library->Find(101))) found += "the cartridge is not at 101; ";
            if (c.handled && g_interrupts != 1) found += "the handler ran " + std::to_string(g_interrupts) + " times; ";
            return found;
        });
        // The child must exit normally with an empty report and stop exactly the expected number
        // of times.
        EXPECT_EQ(end.exitCode, 0) << c.name << " (signal " << end.signal << ")";
        EXPECT_EQ(end.report, "") << c.name;
        EXPECT_EQ(end.stops, c.stops) << c.name;
    }
}

}  // namespace
