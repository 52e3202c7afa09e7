// The changer monitor against an emulated library in virtual time: what a
// pass reports, what the client's answer keeps, how it copes with changers
// that fail, vanish or misreport, and that it stops with its computer.
//
// The monitor's one-second sleep goes through the device-node seam, where it
// only moves the virtual clock on, so passes run at virtual times 0, 1000,
// 2000, ... (the emulated commands used here take no virtual time). The
// tests wait for reports and traces the monitor thread hands over; nothing
// sleeps for real.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/common/error.h"
#include "core/common/message_catalog.h"
#include "emulator/emulator_fixture.h"
#include "emulator/scenario.h"
#include "emulator/smc_handlers.h"
#include "enterprise/rsm/mtx/include/computer.h"
#include "logging/include/tracer.h"

namespace {

// Matched against the opcode of recorded transfers to find the changer's MODE SENSE commands,
// whose timeout a library entry sets; the scenario faults name the same opcode in decimal as 26.
constexpr std::uint8_t kModeSense = 0x1A;
// Both the opcode whose emulated handler some tests replace and the filter for READ ELEMENT STATUS
// transfers when checking which element ranges were read.
constexpr std::uint8_t kReadElementStatus = 0xB8;
// Passes run one period apart in virtual time, so with instant emulated commands a report's atMs
// is a multiple of this, such as 1000 for the second pass.
constexpr std::uint32_t kPeriodMs = 1000;
// Long enough for the slowest build to get there; reached only when the
// monitor misses what the test waits for.
constexpr std::chrono::seconds kPatience{120};

// Drives, import/export, then storage: the order the monitor reads them.
const std::vector<unsigned> kElementOrder{500, 10, 1000, 1001, 1002, 1003};

// Builds a scenario with one library: transport 1, import/export 10, drive 500 backed by tape0,
// and storage 1000 to 1003 with tapes in 1000 and 1001. `extra` is spliced in just before the
// closing brace, so it must start with a comma and add top-level members such as events or faults.
std::string World(const std::string& extra = "") {
    return R"({
  "devices": [
    {"name": "robot", "kind": "changer", "vendor": "QUORVEX", "product": "EMU-LIB 4", "revision": "0210",
     "serial": "QXL00017"},
    {"name": "tape0", "kind": "tape", "vendor": "QUORVEX", "product": "EMU-TAPE 9", "revision": "0107",
     "serial": "QXD00041"}],
  "libraries": [{"changer": "robot", "transport": {"first": 1, "count": 1}, "storage": {"first": 1000, "count": 4},
                 "importExport": {"first": 10, "count": 1}, "drives": {"first": 500, "devices": ["tape0"]}}],
  "cartridges": [{"barcode": "QX0001L8", "at": {"library": "robot", "element": 1000}},
                 {"barcode": "QX0002L8", "at": {"library": "robot", "element": 1001}}],
  "nodes": [{"path": "/dev/sg0", "device": "robot"}, {"path": "/dev/sg1", "device": "tape0"}])" +
           extra + "}";
}

// A tape moved behind the program's back between two passes.
constexpr const char* kMoveAt5500 = R"(, "events": [{"atMs": 5500, "library": "robot", "move": {"from": 1000, "to": 1003}}])";

// Everything the tracer is handed, from whichever thread.
class TraceCapture final : public Logging::Tracer {
public:
    // One Write call: the level as passed and a copy of the text, so the caller's buffer may go
    // away afterwards.
    struct Line {
        int level;
        std::string text;
    };

    // Event and data traces are dropped; the tests check only text written through Write.
    void TraceEvent(std::uint16_t, std::uint16_t, const char*) override {}
    void TraceData(std::uint16_t, std::uint16_t, const void*, std::uint32_t) override {}
    // Called on the monitor thread. The line is stored under the lock, and waiters are woken after
    // the lock is released so they can take it at once.
    void Write(int level, const char* text) override {
        {
            std::lock_guard hold(mutex_);
            lines_.push_back(Line{level, text});
        }
        changed_.notify_all();
    }

    // Waits until a line holding `fragment` has come.
    bool WaitFor(const std::string& fragment) {
        // Returns false once kPatience runs out, so a test that asserts on it fails rather than
        // hanging when the line never comes.
        std::unique_lock hold(mutex_);
        return changed_.wait_for(hold, kPatience, [&] {
            return std::any_of(lines_.begin(), lines_.end(),
                               [&](const Line& line) { return line.text.find(fragment) != std::string::npos; });
        });
    }

    // Returns a copy, so callers can iterate without holding the lock while the monitor thread
    // keeps writing.
    std::vector<Line> Lines() const {
        std::lock_guard hold(mutex_);
        return lines_;
    }

private:
    // Mutable so that the const Lines can lock it.
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Line> lines_;
};

// One callback call: the virtual time when it was made, the changer's node path as UTF-8, and the
// change list as handed over.
struct Report {
    std::uint64_t atMs;
    std::string changer;
    std::vector<Mtx::SlotChange> changes;
};

// The client: records each report with its virtual time and answers it as
// `answer` says for the report's index (which may throw).
class Client {
public:
    // The host lives in the fixture base, so it is built before this member and destroyed after
    // it; it is used only to stamp each report with virtual time.
    explicit Client(Emulator::Host& host) : host_(host) {}

    // The default answer accepts every report. The returned callback captures `this`, so the
    // Client must outlive the monitor that calls it; the fixture resets the computer first.
    Mtx::DeviceChangeCallback Callback(std::function<bool(std::size_t)> answer = [](std::size_t) { return true; }) {
        return [this, answer](const Scsi::DeviceIdentifier& changer, const std::vector<Mtx::SlotChange>& changes) {
            // The index is the number of earlier reports, so the first call gets 0. The report is
            // stored before `answer` runs, which keeps a report whose answer throws.
            std::size_t index = 0;
            {
                std::lock_guard hold(mutex_);
                index = reports_.size();
                reports_.push_back(Report{host_.NowMilliseconds(), Common::ToUtf8(changer.Path), changes});
            }
            // Waiters are woken before `answer` runs, so a test can go on while the monitor thread
            // is still inside the callback.
            changed_.notify_all();
            // The monitor reads this value as the client's verdict. As the tests below show, false
            // or a throw brings the same changes back on the next pass.
            return answer(index);
        };
    }

    // True as soon as at least `count` reports have come, even if more came before the wait began.
    bool WaitFor(std::size_t count) {
        std::unique_lock hold(mutex_);
        return changed_.wait_for(hold, kPatience, [&] { return reports_.size() >= count; });
    }

    std::vector<Report> Reports() const {
        std::lock_guard hold(mutex_);
        return reports_;
    }

private:
    Emulator::Host& host_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Report> reports_;
};

// The NewStatus addresses in report order, for comparison with kElementOrder or another expected
// list.
std::vector<unsigned> Addresses(const std::vector<Mtx::SlotChange>& changes) {
    std::vector<unsigned> addresses;
    for (const auto& change : changes) addresses.push_back(change.NewStatus.ElementAddress);
    return addresses;
}

// True when every change has a default-built OldStatus, meaning the monitor had no earlier state
// for that element; also true for an empty list.
bool AllFirstSeen(const std::vector<Mtx::SlotChange>& changes) {
    return std::all_of(changes.begin(), changes.end(),
                       [](const Mtx::SlotChange& change) { return change.OldStatus == Scsi::ElementStatus{}; });
}

// A SCSI computer that hides its changers while `hidden` says so.
class HidingComputer final : public Scsi::Computer {
public:
    // `hidden_` is asked on every changer enumeration, so it can depend on the virtual clock.
    explicit HidingComputer(std::function<bool()> hidden) : hidden_(std::move(hidden)) {}
    void EnumerateTapeDrives(std::vector<Scsi::DeviceIdentifier>& devices) override {
        real_->EnumerateTapeDrives(devices);
    }
    // The real enumeration runs first on every call, and its result is thrown away only while
    // `hidden_` says so.
    void EnumerateChangers(std::vector<Scsi::DeviceIdentifier>& devices) override {
        real_->EnumerateChangers(devices);
        if (hidden_()) devices.clear();
    }
    // Disks and other devices are never reported by this computer.
    void EnumerateDisks(std::vector<Scsi::DeviceIdentifier>& devices) override { devices.clear(); }
    void EnumerateOtherDevices(std::vector<Scsi::DeviceIdentifier>& devices) override { devices.clear(); }
    std::shared_ptr<Scsi::Device> OpenDevice(const Scsi::DeviceIdentifier& identifier) override {
        return real_->OpenDevice(identifier);
    }

private:
    std::function<bool()> hidden_;
    // Built at construction from the platform factory; every call except the last two enumerations
    // goes through it.
    std::unique_ptr<Scsi::Computer> real_ = Scsi::CreateComputer();
};

class ChangerMonitorTest : public Emulator::EmulatedHostTest {
protected:
    // Points the tracer's inner sink at the capture, so lines written on the monitor thread land
    // in `traces`; the old sink is kept so TearDown can restore it.
    void SetUp() override {
        EmulatedHostTest::SetUp();
        previousTracer_ = GetTracer()->inner;
        GetTracer()->inner = &traces;
    }

    void TearDown() override {
        // The monitor thread must be gone before the tracer and host it uses.
        computer.reset();
        // Restored only after the reset above, once no thread can write to `traces` any more.
        GetTracer()->inner = previousTracer_;
        EmulatedHostTest::TearDown();
    }

    // The scenario is loaded before the computer is created, so the first pass already sees the
    // world. `configuration` is read when the computer is built, so tests that change it must do
    // so before calling Start. MonitorChangers starts the thread with `callback`.
    void Start(const std::string& world, Mtx::DeviceChangeCallback callback,
               std::shared_ptr<Scsi::Computer> scsi = Scsi::CreateComputer()) {
        Emulator::LoadScenarioText(host, world, "monitor");
        computer = Mtx::CreateComputer(std::move(scsi), configuration);
        computer->MonitorChangers(std::move(callback));
    }

    // Filters on the exact level. Here level 2 carries per-element change lines and element status
    // lines, level 3 the unreadable-changer line, and level 4 errors.
    std::vector<std::string> TracesAt(int level) const {
        std::vector<std::string> texts;
        for (const auto& line : traces.Lines())
            if (line.level == level) texts.push_back(line.text);
        return texts;
    }

    TraceCapture traces;
    Client client{host};
    Rsm::DevicesConfiguration configuration;
    std::unique_ptr<Mtx::Computer> computer;

private:
    Logging::Tracer* previousTracer_ = nullptr;
};

// Passes at 0 (refused), 1000 (accepted) and then only the pass that follows the move at 5500.
TEST_F(ChangerMonitorTest, ReportsEveryElementFirstThenWhatMovedBehindTheProgramsBack) {
    // The first answer refuses the changes, so the same list comes a period later.
    Start(World(kMoveAt5500), client.Callback([](std::size_t index) { return index > 0; }));
    ASSERT_TRUE(client.WaitFor(3));
    // The computer is reset before reading, which stops the thread and so freezes the reports.
    computer.reset();
    const std::vector<Report> reports = client.Reports();

    EXPECT_EQ(reports[0].atMs, 0u);
    EXPECT_EQ(reports[0].changer, "/dev/sg0");
    EXPECT_EQ(Addresses(reports[0].changes), kElementOrder);
    EXPECT_TRUE(AllFirstSeen(reports[0].changes));
    // Index 2 in kElementOrder is storage 1000, the slot that holds QX0001L8 in World.
    const Scsi::ElementStatus& full = reports[0].changes[2].NewStatus;
    EXPECT_TRUE(full.IsFull);
    EXPECT_EQ(full.PrimaryTag, "QX0001L8") << "volume tags come trimmed";
    EXPECT_EQ(full.Type, 2u);
    // Index 0 is drive 500 and index 1 is import/export 10, and each has its own element type.
    EXPECT_EQ(reports[0].changes[0].NewStatus.Type, 4u);
    EXPECT_EQ(reports[0].changes[1].NewStatus.Type, 3u);
    // Index 4 is storage 1002, which World leaves empty.
    EXPECT_FALSE(reports[0].changes[4].NewStatus.IsFull);

    // The refused list comes back one period later, unchanged and still first-seen.
    EXPECT_EQ(reports[1].atMs, kPeriodMs);
    EXPECT_EQ(Addresses(reports[1].changes), kElementOrder);
    EXPECT_TRUE(AllFirstSeen(reports[1].changes));

    // Accepted at 1000: nothing more until the tape moves at 5500.
    ASSERT_EQ(Addresses(reports[2].changes), (std::vector<unsigned>{1000, 1003}));
    // The move happens at 5500, so the first pass to see it is the one at 6000, which falls inside
    // this window.
    EXPECT_GT(reports[2].atMs, 5500u);
    EXPECT_LE(reports[2].atMs, 5500u + kPeriodMs);
    const Mtx::SlotChange& emptied = reports[2].changes[0];
    // The old status of the emptied slot is exactly what the accepted report gave as its new
    // status, so refused reports do not move the baseline.
    EXPECT_EQ(emptied.OldStatus, reports[1].changes[2].NewStatus);
    EXPECT_FALSE(emptied.NewStatus.IsFull);
    EXPECT_EQ(emptied.NewStatus.PrimaryTag, "");
    const Mtx::SlotChange& filled = reports[2].changes[1];
    EXPECT_FALSE(filled.OldStatus.IsFull);
    EXPECT_TRUE(filled.NewStatus.IsFull);
    EXPECT_EQ(filled.NewStatus.PrimaryTag, "QX0001L8");
}

// Every report is accepted: six elements at pass 0, then two after the move, for eight level-2
// lines.
TEST_F(ChangerMonitorTest, TracesOneLinePerChangedElement) {
    Start(World(kMoveAt5500), client.Callback());
    ASSERT_TRUE(client.WaitFor(2));
    computer.reset();
    const std::vector<std::string> lines = TracesAt(2);
    ASSERT_EQ(lines.size(), kElementOrder.size() + 2);
    EXPECT_EQ(lines[2],
              "State of slot 1000 changed:   IsFull: '0' ->'1';   Type: '0' -> '2';   PrimaryTag: '' -> 'QX0001L8';"
              "   IsMediaAccessible: '0' ->' 1';   MediaType: '0' -> '1'; ");
    EXPECT_EQ(lines[6], "State of slot 1000 changed:   IsFull: '1' ->'0';   PrimaryTag: 'QX0001L8' -> '';"
                        "   MediaType: '1' -> '0'; ");
}

// Whatever the client's callback throws is caught on the monitor thread; the
// changes were not accepted, so they come again next pass.
class ThrowingCallbackTest : public ChangerMonitorTest,
                             public ::testing::WithParamInterface<std::function<void()>> {};

// The first report's answer throws; later answers accept.
TEST_P(ThrowingCallbackTest, IsCaughtAndTheSameChangesComeAgain) {
    const std::function<void()> raise = GetParam();
    Start(World(), client.Callback([raise](std::size_t index) {
        if (index == 0) raise();
        return true;
    }));
    ASSERT_TRUE(client.WaitFor(2));
    computer.reset();
    const std::vector<Report> reports = client.Reports();
    // The second report comes one period after the throw, with the full list still first-seen, so
    // the thrown report was not taken as accepted.
    EXPECT_EQ(reports[1].atMs, kPeriodMs);
    EXPECT_EQ(Addresses(reports[1].changes), kElementOrder);
    EXPECT_TRUE(AllFirstSeen(reports[1].changes));
    // The first level-4 line must carry the thrown message, which both parameters share.
    const std::vector<std::string> errors = TracesAt(4);
    ASSERT_FALSE(errors.empty());
    EXPECT_NE(errors[0].find("client refused"), std::string::npos) << errors[0];
}

// Covers the project's error type and a standard exception, both carrying the same text so one
// check fits both.
INSTANTIATE_TEST_SUITE_P(
    Exceptions, ThrowingCallbackTest,
    ::testing::Values(
        [] {
            throw Common::Error(COMMON_ERROR_SITE, 0x1FB0001, "client refused");
        },
        [] { throw std::runtime_error("client refused"); }));

// Hands `edit` the element type and the bytes of every element descriptor of
// a READ ELEMENT STATUS reply.
void ForEachDescriptor(std::vector<std::uint8_t>& reply,
                       const std::function<void(std::uint8_t type, std::uint8_t* descriptor)>& edit) {
    // Walks the pages after the reply's 8-byte header. Each page header gives the type in byte 0,
    // the descriptor length in bytes 2 and 3, and the descriptor byte count in bytes 5 to 7. For
    // example, length 12 with count 24 hands over descriptors at page+8 and page+20, and the next
    // page starts at page+32. A zero descriptor length skips the page's descriptors, and the walk
    // stops when fewer than 8 bytes remain.
    for (std::size_t page = 8; page + 8 <= reply.size();) {
        const std::size_t length = std::size_t{reply[page + 5]} << 16 | reply[page + 6] << 8 | reply[page + 7];
        const std::size_t descriptorLength = std::size_t{reply[page + 2]} << 8 | reply[page + 3];
        for (std::size_t at = page + 8; descriptorLength != 0 && at + descriptorLength <= page + 8 + length;
             at += descriptorLength)
            edit(reply[page], &reply[at]);
        page += 8 + length;
    }
}

// The import/export element's enable flags, here dropped from t=2000 on, are
// no part of an element's status.
TEST_F(ChangerMonitorTest, ImportExportEnableFlagsAloneAreNoChange) {
    // The scenario is loaded by hand instead of through Start, because the override must be in
    // place before the monitor sends its first command.
    Emulator::LoadScenarioText(host, World(kMoveAt5500), "monitor");
    // Atomic because the override runs on the monitor thread while the test reads the count
    // afterwards.
    std::atomic<int> rewritten{0};
    host.FindDevice("robot")->Override(kReadElementStatus, [&rewritten](Emulator::CommandContext& context) {
        Emulator::ReadElementStatus(context);
        // Replies before 2000 are left alone, so the passes at 0 and 1000 set a baseline that
        // still has the flags.
        if (context.NowMs() < 2000) return;
        ForEachDescriptor(context.reply, [&rewritten](std::uint8_t type, std::uint8_t* descriptor) {
            // Only pages of element type 3, which is the import/export type asserted in the first
            // test.
            if (type != 3) return;
            descriptor[2] &= ~0x30;
            ++rewritten;
        });
    });
    computer = Mtx::CreateComputer(Scsi::CreateComputer(), configuration);
    computer->MonitorChangers(client.Callback());
    ASSERT_TRUE(client.WaitFor(2));
    computer.reset();
    // Proves the edit really reached some reply; otherwise the check below would pass for nothing.
    EXPECT_GT(rewritten.load(), 0);
    const std::vector<Report> reports = client.Reports();
    EXPECT_EQ(reports[0].atMs, 0u);
    // The second report is the move, not the pass at 2000, so the dropped flags produced no report
    // of their own.
    EXPECT_EQ(Addresses(reports[1].changes), (std::vector<unsigned>{1000, 1003}));
}

// A flag of the element's own state is part of its status: when it alone
// changes, here on an empty storage element from t=2000 on, that element is
// reported at the next pass.
struct ChangedFlag {
    const char* name;
    std::uint8_t bit;  // in descriptor byte 2
    bool Scsi::ElementStatus::*field;
};

// gtest uses this to print the parameter in failure messages.
void PrintTo(const ChangedFlag& flag, std::ostream* out) { *out << flag.name; }

class ChangedFlagTest : public ChangerMonitorTest, public ::testing::WithParamInterface<ChangedFlag> {};

TEST_P(ChangedFlagTest, AloneIsAChange) {
    const ChangedFlag flag = GetParam();
    // 1002 is empty storage in World, so only the toggled flag can make it differ.
    constexpr unsigned kElement = 1002;
    Emulator::LoadScenarioText(host, World(kMoveAt5500), "monitor");
    host.FindDevice("robot")->Override(kReadElementStatus, [flag](Emulator::CommandContext& context) {
        Emulator::ReadElementStatus(context);
        if (context.NowMs() < 2000) return;
        ForEachDescriptor(context.reply, [flag](std::uint8_t, std::uint8_t* descriptor) {
            // Descriptor bytes 0 and 1 hold the element address, high byte first. The bit stays
            // flipped on every pass from 2000 on, so it counts as one change.
            if ((descriptor[0] << 8 | descriptor[1]) == kElement) descriptor[2] ^= flag.bit;
        });
    });
    computer = Mtx::CreateComputer(Scsi::CreateComputer(), configuration);
    computer->MonitorChangers(client.Callback());
    // The tape moved at 5500 comes after, so a flag that passes unseen shows
    // as a wrong second report instead of none.
    ASSERT_TRUE(client.WaitFor(2));
    computer.reset();
    const std::vector<Report> reports = client.Reports();
    // The pass at 2000 reports that element alone.
    EXPECT_EQ(reports[1].atMs, 2000u);
    ASSERT_EQ(Addresses(reports[1].changes), (std::vector<unsigned>{kElement}));
    const Mtx::SlotChange& change = reports[1].changes[0];
    // The member pointer picks the status field that belongs to the toggled bit.
    EXPECT_NE(change.OldStatus.*flag.field, change.NewStatus.*flag.field);
}

// The parameter's name becomes the suffix of the test name.
INSTANTIATE_TEST_SUITE_P(Flags, ChangedFlagTest,
                         ::testing::Values(ChangedFlag{"Exception", 0x04, &Scsi::ElementStatus::IsException},
                                           ChangedFlag{"Access", 0x08, &Scsi::ElementStatus::IsMediaAccessible}),
                         [](const ::testing::TestParamInfo<ChangedFlag>& info) { return info.param.name; });

TEST_F(ChangerMonitorTest, UnreadableChangerIsClearedAndReportedAfreshOnceReadable) {
    // The second pass's element address assignment page fails.
    Start(World(R"(, "faults": [{"device": "robot", "opcode": 26, "skip": 1, "times": 1,
                                 "sense": {"key": 4, "asc": "0x44", "ascq": 0}}])"),
          client.Callback());
    // Pass 0 reports; pass 1000 fails and clears what was known; pass 2000 reports every element
    // anew.
    ASSERT_TRUE(client.WaitFor(2));
    computer.reset();
    const std::vector<Report> reports = client.Reports();
    EXPECT_EQ(reports[1].atMs, 2 * kPeriodMs);
    EXPECT_EQ(Addresses(reports[1].changes), kElementOrder);
    EXPECT_TRUE(AllFirstSeen(reports[1].changes));

    const std::vector<std::string> pages = TracesAt(2);
    EXPECT_TRUE(std::any_of(pages.begin(), pages.end(), [](const std::string& line) {
        return line.starts_with("Element status of device '/dev/sg0': ");
    }));
    const std::vector<std::string> unreadable = TracesAt(3);
    // The failed pass writes exactly one level-3 line.
    ASSERT_EQ(unreadable.size(), 1u);
    EXPECT_EQ(unreadable[0], "Cannot read elements from device '/dev/sg0'");
}

TEST_F(ChangerMonitorTest, FailedRangeIsLeftOutOfThePass) {
    // Every read of the import/export element (starting address 10) fails.
    Start(World(R"(, "faults": [{"device": "robot", "cdb": "B8 ?? 00 0A", "times": 0,
                                 "sense": {"key": 5, "asc": "0x21", "ascq": 1}}])"),
          client.Callback());
    // The pass still reports the other ranges; only import/export 10 is missing.
    ASSERT_TRUE(client.WaitFor(1));
    computer.reset();
    EXPECT_EQ(Addresses(client.Reports()[0].changes), (std::vector<unsigned>{500, 1000, 1001, 1002, 1003}));
    const std::vector<std::string> ranges = TracesAt(4);
    ASSERT_FALSE(ranges.empty());
    EXPECT_TRUE(ranges[0].starts_with("Element status of device '/dev/sg0': ")) << ranges[0];
}

TEST_F(ChangerMonitorTest, ChangerThatDisappearsIsNewWhenItComesBack) {
    // The changer is hidden for the passes at 2000 and 3000 and is back at 4000.
    auto scsi = std::make_shared<HidingComputer>([this] {
        const std::uint64_t now = host.NowMilliseconds();
        return now >= 2000 && now < 4000;
    });
    Start(World(), client.Callback(), scsi);
    ASSERT_TRUE(client.WaitFor(2));
    computer.reset();
    const std::vector<Report> reports = client.Reports();
    EXPECT_EQ(reports[0].atMs, 0u);
    // No report comes while the changer is hidden, and at 4000 every element is first-seen again.
    EXPECT_EQ(reports[1].atMs, 4000u);
    EXPECT_EQ(Addresses(reports[1].changes), kElementOrder);
    EXPECT_TRUE(AllFirstSeen(reports[1].changes));
}

TEST_F(ChangerMonitorTest, NewChangerThatCannotBeSetUpHoldsBackTheOnesAfterIt) {
    // Two libraries; the first one's serial number page fails once.
    const std::string world = R"({
  "devices": [
    {"name": "robotA", "kind": "changer", "vendor": "QUORVEX", "product": "EMU-LIB 4", "revision": "0210",
     "serial": "QXL00017"},
    {"name": "robotB", "kind": "changer", "vendor": "QUORVEX", "product": "EMU-LIB 2", "revision": "0210",
     "serial": "QXL00018"}],
  "libraries": [{"changer": "robotA", "transport": {"first": 1, "count": 1}, "storage": {"first": 1000, "count": 2}},
                {"changer": "robotB", "transport": {"first": 1, "count": 1}, "storage": {"first": 2000, "count": 3}}],
  "nodes": [{"path": "/dev/sg0", "device": "robotA"}, {"path": "/dev/sg1", "device": "robotB"}],
  "faults": [{"device": "robotA", "cdb": "12 01 80", "skip": 0, "times": 1,
              "sense": {"key": 4, "asc": "0x44", "ascq": 0}}]})";
    Start(world, client.Callback());
    ASSERT_TRUE(client.WaitFor(2));
    computer.reset();
    const std::vector<Report> reports = client.Reports();
    // robotA's setup fails at pass 0, so both changers are first reported at 1000, robotB after
    // robotA, even though robotB alone could have been set up at 0.
    EXPECT_EQ(reports[0].atMs, kPeriodMs);
    EXPECT_EQ(reports[0].changer, "/dev/sg0");
    EXPECT_EQ(reports[1].atMs, kPeriodMs);
    EXPECT_EQ(reports[1].changer, "/dev/sg1");
    // robotB's report lists only its three storage elements.
    EXPECT_EQ(Addresses(reports[1].changes), (std::vector<unsigned>{2000, 2001, 2002}));
    // The failed setup writes exactly one level-3 line.
    EXPECT_EQ(TracesAt(3).size(), 1u);
}

TEST_F(ChangerMonitorTest, RangeBeyondTheHighestElementAddressIsRefused) {
    // The assignment page claims four storage elements from 65534 on.
    const std::string page = "17 00 00 00  1D 12 00 01 00 01  FF FE 00 04  00 0A 00 01  01 F4 00 01  00 00";
    // Every MODE SENSE reply is replaced by `page`.
    Start(World(R"(, "faults": [{"device": "robot", "opcode": 26, "times": 0, "replaceReply": ")" + page + R"("}])"),
          client.Callback());
    // The test waits for the error trace, because with the range refused no report ever comes.
    ASSERT_TRUE(traces.WaitFor("goes beyond"));
    computer.reset();
    EXPECT_TRUE(client.Reports().empty());
    const std::vector<std::string> errors = TracesAt(4);
    ASSERT_FALSE(errors.empty());
    EXPECT_NE(errors[0].find("The element range from address 65534 with 4 elements goes beyond element address 65535."),
              std::string::npos)
        << errors[0];
    // 65534 has the high byte 0xFF, so no READ ELEMENT STATUS may start in that range.
    for (const auto& transfer : host.Transfers())
        if (transfer.cdb[0] == kReadElementStatus) {
            EXPECT_NE(transfer.cdb[2], 0xFF) << "storage range was read";
        }
}

TEST_F(ChangerMonitorTest, LibraryEntryReachesTheMonitorAndAllElementsAreReportedOnce) {
    Rsm::LibraryConfiguration library;
    // The pattern matches the changer's product "EMU-LIB 4", so this entry applies to it.
    library.product = u"EMU-LIB.*";
    library.mtx.get_element_status.all_elements = true;
    library.mtx.get_element_assignments_page.timeout = 29;
    configuration.libraries.push_back(library);
    Start(World(), client.Callback());
    ASSERT_TRUE(client.WaitFor(1));
    computer.reset();
    // Reading all elements at once still gives one report with each element once, in the usual
    // order.
    EXPECT_EQ(Addresses(client.Reports()[0].changes), kElementOrder);
    for (const auto& transfer : host.Transfers()) {
        if (transfer.path != "/dev/sg0") continue;
        if (transfer.cdb[0] == kModeSense) {
            // The entry's timeout of 29 seconds reaches the transfer as 29000 ms.
            EXPECT_EQ(transfer.timeoutMs, 29000u);
        }
        if (transfer.cdb[0] == kReadElementStatus) {
            // With all_elements set, every read starts at address 0 and asks for 0xFFFF elements.
            EXPECT_EQ(transfer.cdb[2] << 8 | transfer.cdb[3], 0);
            EXPECT_EQ(transfer.cdb[4] << 8 | transfer.cdb[5], 0xFFFF);
        }
    }
}

TEST_F(ChangerMonitorTest, SecondStartKeepsTheFirstCallback) {
    Client second{host};
    Start(World(), client.Callback());
    // Called while the first monitor is already running; `second` must never be called.
    computer->MonitorChangers(second.Callback());
    ASSERT_TRUE(client.WaitFor(1));
    computer.reset();
    EXPECT_TRUE(second.Reports().empty());
}

TEST_F(ChangerMonitorTest, ComputerGoingStopsAndJoinsTheMonitor) {
    Start(World(), client.Callback());
    ASSERT_TRUE(client.WaitFor(1));
    // Resetting the computer must stop and join the monitor thread, not just signal it.
    computer.reset();
    // The thread's changer map, and with it the changer's open node, is gone.
    EXPECT_EQ(host.LiveDescriptorCount("/dev/sg0"), 0u);
}

}  // namespace
