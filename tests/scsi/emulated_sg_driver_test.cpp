// The SG_IO call of the emulated host answers as the Linux sg driver does, its
// write() and read() as a 64-bit kernel's answer a 32-bit program, and
// injected faults take effect as data says: matched on the CDB's bytes,
// before or after the command took effect, for a number of commands.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <scsi/sg.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "core/linex/device_node.h"
#include "emulator/emulator_fixture.h"
#include "emulator/sg_exchange.h"
#include "support/child_process.h"
#include "support/fresh_process.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using Emulator::SendCdb;

const Bytes kTestUnitReady{0x00, 0, 0, 0, 0, 0};
const Bytes kInquiry96{0x12, 0, 0, 0, 96, 0};

class EmulatedSgDriverTest : public Emulator::EmulatedHostTest {
protected:
    // One changer on /dev/sg0 with the faults given (a JSON array).
    void LoadWithFaults(const std::string& faults) {
        Emulator::LoadScenarioText(host, R"({
            "devices": [{"name": "changer", "kind": "changer", "vendor": "QUORVEX", "serial": "L1"}],
            "libraries": [{"changer": "changer", "transport": {"first": 1, "count": 1}, "storage": {"first": 100, "count": 2}}],
            "cartridges": [{"barcode": "A1", "at": {"library": "changer", "element": 100}}],
            "nodes": [{"path": "/dev/sg0", "device": "changer"}],
            "faults": )" + faults + "}",
                                   "faults.json");
        changer = host.FindDevice("changer");
    }

    bool Moved() {
        auto library = host.FindLibrary("changer");
        return library->Full(*library->Find(101));
    }

    std::shared_ptr<Emulator::EmulatedDevice> changer;
};

const Bytes kMove100To101{0xA5, 0, 0, 0, 0, 100, 0, 101, 0, 0, 0, 0};

TEST_F(EmulatedSgDriverTest, SenseArrivesAsLongAsItsAdditionalLengthSaysWithinBothBuffers) {
    std::string longSense = "72 05 24 00 00 00 00 F4";
    for (int i = 0; i < 0xF4; ++i) longSense += " 00";
    LoadWithFaults(R"([{"device": "changer", "opcode": "0x00", "times": 0, "sense": {"key": 6, "asc": "0x29", "ascq": 0}},
                       {"device": "changer", "opcode": "0x12", "times": 0, "senseBytes": ")" + longSense + R"("},
                       {"device": "changer", "opcode": "0x1E", "times": 0, "status": "0x02"},
                       {"device": "changer", "opcode": "0xA5", "times": 0, "senseBytes": "00 00 06 00 00 00 00 0a"}])");
    struct Case {
        const char* name;
        Bytes cdb;
        std::uint8_t senseBuffer;
        std::size_t written;
    };
    const Case cases[] = {
        {"FixedWhole", kTestUnitReady, 252, 18},
        {"FixedCutByTheCaller", kTestUnitReady, 8, 8},
        {"CappedByTheDriver", kInquiry96, 252, 96},
        {"CheckConditionWithoutSense", {0x1E, 0, 0, 0, 1, 0}, 252, 0},
        {"InvalidResponseCode", kMove100To101, 252, 0},
    };
    for (const Case& c : cases) {
        const auto reply = SendCdb("/dev/sg0", c.cdb, 96, {}, 60000, c.senseBuffer);
        EXPECT_EQ(reply.status, 0x02) << c.name;
        EXPECT_EQ(reply.sense.size(), c.written) << c.name;
        EXPECT_EQ(reply.info & 0x01, 0x01u) << c.name;  // SG_INFO_CHECK
    }
}

// The sg driver refuses a CDB shorter than 6 bytes (or none) with EMSGSIZE
// and one the SCSI midlayer cannot hold (over 32 bytes) with EINVAL; up to
// 32 bytes it passes the CDB on, and the device answers what it makes of it.
TEST_F(EmulatedSgDriverTest, CdbLengthsAsTheSgDriverTakesThem) {
    LoadWithFaults("[]");
    struct Case {
        const char* name;
        std::size_t length;
        int callErrno;
    };
    const Case cases[] = {{"None", 0, EMSGSIZE}, {"Five", 5, EMSGSIZE}, {"Six", 6, 0}, {"Seventeen", 17, 0},
                          {"ThirtyTwo", 32, 0}, {"ThirtyThree", 33, EINVAL}};
    for (const Case& c : cases) {
        Bytes cdb(c.length, 0);
        if (!cdb.empty()) cdb[0] = 0x12;  // INQUIRY
        if (c.length > 4) cdb[4] = 36;
        const auto reply = SendCdb("/dev/sg0", cdb, 36);
        EXPECT_EQ(reply.callErrno, c.callErrno) << c.name;
        EXPECT_EQ(reply.result, c.callErrno == 0 ? 0 : -1) << c.name;
        if (c.callErrno == 0) { EXPECT_EQ(reply.data.size(), 36u) << c.name; }
    }
}

TEST_F(EmulatedSgDriverTest, ResidualCountsWhatTheDeviceDidNotTransfer) {
    LoadWithFaults(R"([{"device": "changer", "cdb": "12 01 80", "shortTransfer": 3}])");
    const auto standard = SendCdb("/dev/sg0", kInquiry96, 255);
    EXPECT_EQ(standard.data.size(), 96u);
    EXPECT_EQ(standard.resid, 255 - 96);
    const auto shortened = SendCdb("/dev/sg0", {0x12, 1, 0x80, 0, 0xFF, 0}, 255);
    EXPECT_EQ(shortened.status, 0);
    EXPECT_EQ(shortened.resid, 255 - 3);
    const auto good = SendCdb("/dev/sg0", kTestUnitReady, 0);
    EXPECT_EQ(good.info, 0u);
    EXPECT_EQ(good.sense.size(), 0u);
}

TEST_F(EmulatedSgDriverTest, ACommandOutlivingItsTimeoutEndsTimedOut) {
    LoadWithFaults(R"([{"device": "changer", "opcode": "0x00", "times": 0, "delay": 70000}])");
    const auto timedOut = SendCdb("/dev/sg0", kTestUnitReady, 0, {}, 60000);
    EXPECT_EQ(timedOut.hostStatus, Emulator::kHostTimedOut);
    EXPECT_EQ(timedOut.status, 0);
    EXPECT_EQ(timedOut.durationMs, 60000u);
    EXPECT_EQ(host.NowMilliseconds(), 60000u);
    const auto patient = SendCdb("/dev/sg0", kTestUnitReady, 0, {}, 80000);
    EXPECT_EQ(patient.hostStatus, 0);
    EXPECT_EQ(patient.durationMs, 70000u);
    EXPECT_EQ(host.NowMilliseconds(), 130000u);
}

TEST_F(EmulatedSgDriverTest, AVanishedDeviceAnswersNoMore) {
    LoadWithFaults(R"([{"device": "changer", "opcode": "0x00", "skip": 1, "vanish": true}])");
    const int descriptor = host.Open("/dev/sg0", 0);
    ASSERT_GE(descriptor, 0);
    EXPECT_EQ(SendCdb("/dev/sg0", kTestUnitReady, 0).status, 0);
    const auto gone = SendCdb("/dev/sg0", kTestUnitReady, 0);
    EXPECT_EQ(gone.result, -1);
    EXPECT_EQ(gone.callErrno, ENODEV);
    // The node is gone; a descriptor opened before answers ENODEV to every call.
    EXPECT_EQ(SendCdb("/dev/sg0", kInquiry96, 96).callErrno, ENOENT);
    struct stat status {};
    EXPECT_EQ(host.Stat("/dev/sg0", &status), -1);
    for (const Bytes& cdb : {kInquiry96, kTestUnitReady}) {
        std::vector<std::uint8_t> command = cdb;
        std::vector<std::uint8_t> data(96);
        sg_io_hdr header{};
        header.interface_id = 'S';
        header.cmdp = command.data();
        header.cmd_len = 6;
        header.dxfer_direction = SG_DXFER_FROM_DEV;
        header.dxferp = data.data();
        header.dxfer_len = 96;
        EXPECT_EQ(host.ScsiGenericIo(descriptor, &header), -1);
        EXPECT_EQ(errno, ENODEV);
    }
    ::close(descriptor);
}

TEST_F(EmulatedSgDriverTest, HostErrorsComeBeforeOrAfterTheCommandTookEffect) {
    for (const bool after : {false, true}) {
        LoadWithFaults(std::string(R"([{"device": "changer", "opcode": "0xA5", "hostStatus": 7, "afterEffect": )") +
                       (after ? "true" : "false") + "}]");
        const auto reply = SendCdb("/dev/sg0", kMove100To101, 0);
        EXPECT_EQ(reply.hostStatus, 7) << after;
        EXPECT_EQ(Moved(), after);
    }
}

TEST_F(EmulatedSgDriverTest, FaultsMatchTheCdbBytesAndCountOnlyWhatTheyMatch) {
    LoadWithFaults(R"([{"device": "changer", "cdb": "12 01 ?? 00", "skip": 1, "times": 1, "replaceReply": "08 80 00 02 41 42"},
                       {"device": "changer", "cdb": "12 01 80", "times": 0, "sgIoErrno": "EIO"}])");
    const Bytes vpd00{0x12, 1, 0x00, 0, 0xFF, 0};
    const Bytes vpd80{0x12, 1, 0x80, 0, 0xFF, 0};
    // Standard INQUIRY is not selected; the first VPD command is skipped.
    EXPECT_EQ(SendCdb("/dev/sg0", kInquiry96, 96).data.size(), 96u);
    EXPECT_EQ(SendCdb("/dev/sg0", vpd00, 255).data.size(), 7u);
    // The second is answered with the replacement, cut by the allocation length.
    EXPECT_EQ(SendCdb("/dev/sg0", {0x12, 1, 0x00, 0, 4, 0}, 255).data, (Bytes{0x08, 0x80, 0x00, 0x02}));
    EXPECT_EQ(SendCdb("/dev/sg0", vpd00, 255).data.size(), 7u);
    // Page 80h always fails: the first rule's count does not hide the second.
    const auto failed = SendCdb("/dev/sg0", vpd80, 255);
    EXPECT_EQ(failed.result, -1);
    EXPECT_EQ(failed.callErrno, EIO);
}

TEST_F(EmulatedSgDriverTest, UnitAttentionsAndBecomingReadyLastAsLongAsTold) {
    LoadWithFaults(R"([{"device": "changer", "times": 2, "unitAttention": {"key": 6, "asc": "0x28", "ascq": 1}},
                       {"device": "changer", "opcode": "0xB8", "times": 1, "becomingReady": 30000}])");
    // INQUIRY neither sees nor spends the unit attention.
    EXPECT_EQ(SendCdb("/dev/sg0", kInquiry96, 96).status, 0);
    EXPECT_EQ(SendCdb("/dev/sg0", kTestUnitReady, 0).status, 0x02);
    EXPECT_EQ(SendCdb("/dev/sg0", kInquiry96, 96).status, 0);
    EXPECT_EQ(SendCdb("/dev/sg0", kTestUnitReady, 0).sense[12], 0x28);
    EXPECT_EQ(SendCdb("/dev/sg0", kTestUnitReady, 0).status, 0);

    const Bytes readElementStatus{0xB8, 0x10, 0, 0, 0xFF, 0xFF, 0, 0, 0xFF, 0xFF, 0, 0};
    for (int i = 0; i < 2; ++i) {
        const auto notReady = SendCdb("/dev/sg0", readElementStatus, 0xFFFF);
        ASSERT_EQ(notReady.status, 0x02);
        EXPECT_EQ(notReady.sense[12], 0x04);
        EXPECT_EQ(notReady.sense[13], 0x01);
    }
    host.Sleep(30000);
    EXPECT_EQ(SendCdb("/dev/sg0", readElementStatus, 0xFFFF).status, 0);
    EXPECT_EQ(SendCdb("/dev/sg0", kTestUnitReady, 0).status, 0);
}

// A signal while the driver waits for the MOVE MEDIUM, as the kernel's sg
// driver takes it (its SG_IO waits interruptibly): blocked or ignored, the
// command completes and the signal waits or is gone; taken by a handler, the
// command is orphaned, carried out by the device all the same, and the call
// fails with EINTR, or with SA_RESTART is made again, so the same CDB reaches
// the changer twice and the second move finds its source empty.
volatile sig_atomic_t g_handled = 0;
void NoteSignal(int) { g_handled = g_handled + 1; }

// `flags` of the handler that counts the signal; -1 leaves the signal to its
// default action.
void TakeSignal(int signal, int flags) {
    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    action.sa_handler = flags < 0 ? SIG_DFL : NoteSignal;
    action.sa_flags = flags < 0 ? 0 : flags;
    sigaction(signal, &action, nullptr);
}

TEST_F(EmulatedSgDriverTest, ASignalDuringTheWaitIsTakenAsTheSgDriverTakesIt) {
    if (TestSupport::RerunAloneInFreshProcess()) return;
    enum class Taken { Blocked, Ignored, HandledAndRestarted, Handled };
    const struct {
        const char* name;
        Taken taken;
        int result;
        int callErrno;
        std::uint32_t condition;  // of the call's reply
        std::uint64_t transfers;  // MOVE MEDIUM CDBs that reached the changer
        int handledDuringTheCall;
    } cases[] = {
        {"blocked", Taken::Blocked, 0, 0, 0, 1, 0},
        {"ignored", Taken::Ignored, 0, 0, 0, 1, 0},
        {"handled with SA_RESTART", Taken::HandledAndRestarted, 0, 0, 0x053B0E, 2, 1},
        {"handled", Taken::Handled, -1, EINTR, 0, 1, 1},
    };
    for (const auto& c : cases) {
        LoadWithFaults(R"([{"device": "changer", "opcode": "0xA5", "signal": 10}])");
        struct sigaction action {};
        sigemptyset(&action.sa_mask);
        action.sa_handler = c.taken == Taken::Ignored ? SIG_IGN : NoteSignal;
        action.sa_flags = c.taken == Taken::HandledAndRestarted || c.taken == Taken::Blocked ? SA_RESTART : 0;
        ASSERT_EQ(sigaction(SIGUSR1, &action, nullptr), 0);
        sigset_t usr1;
        sigemptyset(&usr1);
        sigaddset(&usr1, SIGUSR1);
        if (c.taken == Taken::Blocked) pthread_sigmask(SIG_BLOCK, &usr1, nullptr);
        g_handled = 0;

        const auto reply = SendCdb("/dev/sg0", kMove100To101, 0);
        EXPECT_EQ(g_handled, c.handledDuringTheCall) << c.name;
        pthread_sigmask(SIG_UNBLOCK, &usr1, nullptr);
        EXPECT_EQ(g_handled, c.taken == Taken::Ignored ? 0 : 1) << c.name << ": the signal was lost";
        EXPECT_EQ(reply.result, c.result) << c.name;
        EXPECT_EQ(reply.callErrno, c.callErrno) << c.name;
        if (c.result == 0) {
            EXPECT_EQ(Emulator::Condition(reply), c.condition) << c.name;
        }
        EXPECT_EQ(host.TransferCount(), c.transfers) << c.name;
        EXPECT_TRUE(Moved()) << c.name;
    }
    // Left to its default action the signal ends the process, there and then.
    EXPECT_EXIT(
        {
            signal(SIGUSR1, SIG_DFL);
            LoadWithFaults(R"([{"device": "changer", "opcode": "0xA5", "signal": 10}])");
            SendCdb("/dev/sg0", kMove100To101, 0);
            std::_Exit(0);
        },
        testing::KilledBySignal(SIGUSR1), "");
}

// A stop while the driver waits for the MOVE MEDIUM: the wait gives the
// command up, and the kernel makes the call again once the process is
// continued, so the move reaches the changer twice and the second finds its
// source empty. Ctrl-Z the thread blocks waits for the move instead, and
// stops the process once the thread takes it.
TEST_F(EmulatedSgDriverTest, AStopDuringTheWaitSendsTheCommandAgainUnlessItIsBlocked) {
    if (TestSupport::RerunAloneInFreshProcess()) return;
    const struct {
        const char* name;
        int signal;
        bool blocked;
        std::uint64_t moves;
        std::uint32_t condition;  // of the call's reply
    } cases[] = {
        {"SIGSTOP", SIGSTOP, false, 2, 0x053B0E},
        {"Ctrl-Z", SIGTSTP, false, 2, 0x053B0E},
        {"Ctrl-Z blocked", SIGTSTP, true, 1, 0},
    };
    for (const auto& c : cases) {
        const TestSupport::ForkedEnd end = TestSupport::RunForked([&]() -> std::string {
            TakeSignal(SIGTSTP, -1);
            LoadWithFaults(R"([{"device": "changer", "opcode": "0xA5", "signal": )" + std::to_string(c.signal) + "}]");
            sigset_t stop;
            sigemptyset(&stop);
            sigaddset(&stop, SIGTSTP);
            if (c.blocked) pthread_sigmask(SIG_BLOCK, &stop, nullptr);
            const auto reply = SendCdb("/dev/sg0", kMove100To101, 0);
            std::string found;
            if (reply.result != 0) found += "the call failed with " + std::to_string(reply.callErrno) + "; ";
            if (Emulator::Condition(reply) != c.condition) found += "the move ended otherwise; ";
            if (host.TransferCount() != c.moves) found += std::to_string(host.TransferCount()) + " moves; ";
            if (!Moved()) found += "the cartridge is not at 101; ";
            pthread_sigmask(SIG_UNBLOCK, &stop, nullptr);
            return found;
        });
        EXPECT_EQ(end.exitCode, 0) << c.name << " (signal " << end.signal << ")";
        EXPECT_EQ(end.report, "") << c.name;
        EXPECT_EQ(end.stops, 1) << c.name;
    }
}

// A 64-bit kernel's sg driver measures the header of a write() against its
// own 88-byte sg_io_hdr, whoever calls: the 32-bit program's 64-byte header is
// refused before anything reaches the device, while SG_IO takes the same
// header. A header of the old sg_header kind (a reply_len not negative) needs
// a CDB of 6 bytes behind it. Its read() looks for a completed request before
// it looks at the size, and nothing is queued: a non-blocking read gets EAGAIN
// whatever its size, as the descriptor's flags are at the call, from the open
// or from F_SETFL. The kernel's queue, which a whole header would reach and a
// blocking read would wait on, is not emulated: those calls are refused with
// EOPNOTSUPP.
TEST_F(EmulatedSgDriverTest, WriteRefusesTheHeaderOfA32BitProgramAndReadFindsNothingQueued) {
    LoadWithFaults("[]");
    Bytes move = kMove100To101;
    std::uint8_t sense[32] = {};
    sg_io_hdr header{};
    header.interface_id = 'S';
    header.dxfer_direction = SG_DXFER_NONE;  // where the old sg_header has reply_len: negative
    header.cmdp = move.data();
    header.cmd_len = static_cast<unsigned char>(move.size());
    header.sbp = sense;
    header.mx_sb_len = sizeof sense;
    header.timeout = 60000;
    // The header at the front of as many bytes as the kernel's own.
    std::uint8_t newHeader[Emulator::kKernelSgIoHeaderBytes] = {};
    std::memcpy(newHeader, &header, std::min(sizeof header, sizeof newHeader));
    // An old sg_header, a TEST UNIT READY behind it, and nothing to read back.
    sg_header old{};
    old.pack_len = static_cast<int>(sizeof old + kTestUnitReady.size());
    old.reply_len = static_cast<int>(sizeof old);
    std::uint8_t oldHeader[Emulator::kKernelSgIoHeaderBytes] = {};
    std::memcpy(oldHeader, &old, sizeof old);
    std::copy(kTestUnitReady.begin(), kTestUnitReady.end(), oldHeader + sizeof old);
    // The same asking for no reply: a reply_len that is not negative is the
    // old sg_header's, 0 included.
    old.reply_len = 0;
    std::uint8_t oldHeaderWithoutReply[Emulator::kKernelSgIoHeaderBytes] = {};
    std::memcpy(oldHeaderWithoutReply, &old, sizeof old);
    std::copy(kTestUnitReady.begin(), kTestUnitReady.end(), oldHeaderWithoutReply + sizeof old);
    // Where the descriptor's O_NONBLOCK comes from.
    enum Flags { kOpenedNonBlocking, kOpenedBlocking, kSetNonBlocking, kSetBlocking };
    const struct {
        const char* name;
        bool write;
        const std::uint8_t* buffer;
        Flags flags;
        std::size_t count;
        int callErrno;
    } cases[] = {
        {"a write shorter than the old sg_header", true, newHeader, kSetNonBlocking, 35, EIO},
        {"a write of the new kind as long as the old sg_header", true, newHeader, kSetNonBlocking, 36, EINVAL},
        {"a write of the 32-bit header", true, newHeader, kSetNonBlocking, 64, EINVAL},
        {"a write one byte short of the kernel's header", true, newHeader, kSetNonBlocking, 87, EINVAL},
        {"a write of the kernel's whole header", true, newHeader, kSetNonBlocking, 88, EOPNOTSUPP},
        {"a write of the old sg_header without a CDB", true, oldHeader, kSetNonBlocking, 36, EIO},
        {"a write of the old sg_header one byte short of a CDB", true, oldHeader, kSetNonBlocking, 41, EIO},
        {"a write of the old sg_header and its CDB", true, oldHeader, kSetNonBlocking, 42, EOPNOTSUPP},
        {"a write of the old sg_header without a reply, without a CDB", true, oldHeaderWithoutReply, kSetNonBlocking,
         36, EIO},
        {"a write of the old sg_header without a reply and its CDB", true, oldHeaderWithoutReply, kSetNonBlocking, 42,
         EOPNOTSUPP},
        {"a read into the 32-bit header", false, newHeader, kSetNonBlocking, 64, EAGAIN},
        {"a read shorter than the old sg_header", false, newHeader, kSetNonBlocking, 1, EAGAIN},
        {"a read into the kernel's whole header", false, newHeader, kSetNonBlocking, 88, EAGAIN},
        {"a read on a node opened O_NONBLOCK", false, newHeader, kOpenedNonBlocking, 64, EAGAIN},
        {"a read on a node opened without O_NONBLOCK", false, newHeader, kOpenedBlocking, 64, EOPNOTSUPP},
        {"a blocking read, after F_SETFL", false, newHeader, kSetBlocking, 64, EOPNOTSUPP},
    };
    for (const auto& c : cases) {
        const int descriptor = Linex::DeviceNode::Open("/dev/sg0", O_RDWR | (c.flags == kOpenedBlocking ? 0 : O_NONBLOCK));
        ASSERT_GE(descriptor, 0) << c.name;
        if (c.flags == kSetNonBlocking || c.flags == kSetBlocking) {
            ASSERT_EQ(::fcntl(descriptor, F_SETFL, c.flags == kSetNonBlocking ? O_NONBLOCK : 0), 0) << c.name;
        }
        std::uint8_t buffer[Emulator::kKernelSgIoHeaderBytes];
        std::memcpy(buffer, c.buffer, sizeof buffer);
        errno = 0;
        const ssize_t result = c.write ? Linex::DeviceNode::Write(descriptor, buffer, c.count)
                                       : Linex::DeviceNode::Read(descriptor, buffer, c.count);
        EXPECT_EQ(result, -1) << c.name;
        EXPECT_EQ(errno, c.callErrno) << c.name;
        Linex::DeviceNode::Close(descriptor);
    }
    EXPECT_EQ(host.TransferCount(), 0u);
    EXPECT_FALSE(Moved());
    const int descriptor = Linex::DeviceNode::Open("/dev/sg0", O_RDWR | O_NONBLOCK);
    ASSERT_GE(descriptor, 0);
    EXPECT_EQ(Linex::DeviceNode::ScsiGenericIo(descriptor, &header), 0);
    EXPECT_EQ(header.status, 0);
    EXPECT_EQ(host.TransferCount(), 1u);
    EXPECT_TRUE(Moved());
    Linex::DeviceNode::Close(descriptor);
}

// The tape driver's SG_IO waits for the drive without interruption: whatever
// the signal does (a handler, with SA_RESTART or without, a stop, or ending
// the process), the call returns the command's own ending first, and the
// command reached the drive once. A signal that ends the process ends it
// then: the header in memory it shares with this test holds the ending.
TEST_F(EmulatedSgDriverTest, TheTapeNodesSgIoWaitsWithoutInterruption) {
    if (TestSupport::RerunAloneInFreshProcess()) return;
    auto* shared = static_cast<sg_io_hdr*>(
        mmap(nullptr, sizeof(sg_io_hdr), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(shared, MAP_FAILED);
    const struct {
        const char* name;
        int signal;
        int flags;  // of the handler; -1: the default action
        int stops;
        int endingSignal;
    } cases[] = {
        {"handled with SA_RESTART", SIGUSR1, SA_RESTART, 0, 0},
        {"handled", SIGUSR1, 0, 0, 0},
        {"Ctrl-Z", SIGTSTP, -1, 1, 0},
        {"left to its default action", SIGUSR1, -1, 0, SIGUSR1},
    };
    for (const auto& c : cases) {
        *shared = sg_io_hdr{};
        const TestSupport::ForkedEnd end = TestSupport::RunForked([&]() -> std::string {
            TakeSignal(c.signal, c.flags);
            Load("one_drive.json");
            const auto drive = host.FindDevice("drive0");
            Emulator::FaultRule signal;
            signal.opcode = 0x12;
            signal.action.kind = Emulator::FaultAction::Kind::Signal;
            signal.action.value = static_cast<std::uint32_t>(c.signal);
            drive->AddFault(signal);
            const int descriptor = Linex::DeviceNode::Open("/dev/st0", O_RDWR | O_NONBLOCK);
            Bytes inquiry = kInquiry96;
            Bytes data(96);
            static std::uint8_t sense[32];
            sg_io_hdr& header = *shared;
            header.interface_id = 'S';
            header.dxfer_direction = SG_DXFER_FROM_DEV;
            header.cmdp = inquiry.data();
            header.cmd_len = static_cast<unsigned char>(inquiry.size());
            header.dxferp = data.data();
            header.dxfer_len = static_cast<unsigned>(data.size());
            header.sbp = sense;
            header.mx_sb_len = sizeof sense;
            header.timeout = 60000;
            std::string found;
            if (Linex::DeviceNode::ScsiGenericIo(descriptor, &header) != 0)
                found += "the call failed with " + std::to_string(errno) + "; ";
            const auto& received = drive->ReceivedCdbs();
            if (std::count(received.begin(), received.end(), inquiry) != 1) found += "not one INQUIRY; ";
            if (c.flags >= 0 && g_handled != 1) found += "the handler ran " + std::to_string(g_handled) + " times; ";
            return found;
        });
        EXPECT_EQ(end.signal, c.endingSignal) << c.name;
        EXPECT_EQ(end.exitCode, c.endingSignal == 0 ? 0 : -1) << c.name;
        EXPECT_EQ(end.report, "") << c.name;
        EXPECT_EQ(end.stops, c.stops) << c.name;
        EXPECT_EQ(shared->dxfer_len - static_cast<unsigned>(shared->resid), 96u) << c.name << ": the INQUIRY's ending";
        EXPECT_EQ(shared->status, 0) << c.name;
    }
    munmap(shared, sizeof(sg_io_hdr));
}

}  // namespace
