#pragma once
// What the target received, from its own lines in the kernel log. With opts=1
// scsi_debug writes a line for every CDB it receives,
//     st 0:0:0:0: scsi_debug: tag=0x85, cmd 12 00 00 00 60 00
// and one for every CHECK CONDITION it answers,
//     st 0:0:0:0: scsi_debug:  [sense_key,asc,ascq]: [0x5,0x20,0x0]
// so the log tells how often a command reached the device, and how the device
// answered it.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace KernelTest {

struct ReceivedCommand {
    std::vector<std::uint8_t> cdb;
    std::optional<std::uint8_t> senseKey;  // set when the target refused it
    std::uint8_t asc = 0;
};

class TargetLog {
public:
    // Sees only what the kernel logs from now on.
    TargetLog();
    ~TargetLog();
    TargetLog(const TargetLog&) = delete;
    TargetLog& operator=(const TargetLog&) = delete;

    // The commands the device at `address` received since the log was made,
    // in order.
    std::vector<ReceivedCommand> Received(const std::string& address);

    // Waits until the device receives `cdb` or `giveUp` reports a hang-up
    // (the end of a pipe whose writers have all gone); true when the command
    // came. What it read stays for Received.
    bool WaitFor(const std::string& address, const std::vector<std::uint8_t>& cdb, int giveUp);

private:
    // Reads the records the kernel has; with `wait`, blocks for the next one
    // unless `giveUp` hangs up first (false then).
    bool ReadRecords(bool wait, int giveUp);

    int descriptor_ = -1;
    std::vector<std::string> lines_;
};

// How many of `commands` have exactly this CDB.
int CountOf(const std::vector<ReceivedCommand>& commands, const std::vector<std::uint8_t>& cdb);

}  // namespace KernelTest
