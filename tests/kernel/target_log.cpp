/*
 * Turns the kernel log into the list of commands the emulated target received. The constructor
 * opens /dev/kmsg and skips to its end, ReadRecords appends each new record's text to lines_, and
 * Received parses every held line on each call, so a later call still returns earlier commands.
 * WaitFor alternates Received with a blocking ReadRecords until the CDB appears or the give-up
 * descriptor hangs up.
 */
#include "kernel/target_log.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace KernelTest {
namespace {

// A record of /dev/kmsg is "priority,sequence,time,flags;text\n" followed by
// dictionary lines that start with a space.
std::string RecordText(const char* record, std::size_t length) {
    // Keeps only the text between the first ';' and the following newline, dropping the dictionary
    // lines; "6,120,5000,-;hello\n SUBSYSTEM=x\n" gives "hello". A record without ';' gives an
    // empty string, which TargetPart never matches.
    const std::string whole(record, length);
    const std::size_t start = whole.find(';');
    if (start == std::string::npos) return {};
    const std::size_t end = whole.find('\n', start);
    return whole.substr(start + 1, end == std::string::npos ? std::string::npos : end - start - 1);
}

// The rest of a line of the target about the device, after "scsi_debug: ";
// empty for other lines. The address stands after the driver's name.
std::string TargetPart(const std::string& line, const std::string& address) {
    // The leading space stops address "0:0:0:0" from matching inside "st 10:0:0:0: scsi_debug: ".
    const std::string marker = " " + address + ": scsi_debug: ";
    const std::size_t at = line.find(marker);
    return at == std::string::npos ? std::string() : line.substr(at + marker.size());
}

std::vector<std::uint8_t> HexBytes(const std::string& text) {
    std::vector<std::uint8_t> bytes;
    const char* cursor = text.c_str();
    for (;;) {
        char* end = nullptr;
        // strtoul skips leading blanks and stops at the first non-hex character, so "12 00 60"
        // gives {0x12, 0x00, 0x60}.
        const unsigned long value = std::strtoul(cursor, &end, 16);
        if (end == cursor) break;
        bytes.push_back(static_cast<std::uint8_t>(value));
        cursor = end;
    }
    return bytes;
}

}  // namespace

TargetLog::TargetLog() {
    descriptor_ = open("/dev/kmsg", O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    // Seeking to the end of /dev/kmsg makes later reads return only records logged after
    // construction.
    if (descriptor_ < 0 || lseek(descriptor_, 0, SEEK_END) < 0)
        throw std::runtime_error("the kernel log cannot be read");
}

TargetLog::~TargetLog() { close(descriptor_); }

bool TargetLog::ReadRecords(bool wait, int giveUp) {
    char record[8192];
    for (;;) {
        // Each read of /dev/kmsg returns at most one record.
        const ssize_t got = read(descriptor_, record, sizeof record);
        if (got > 0) {
            lines_.push_back(RecordText(record, static_cast<std::size_t>(got)));
            if (wait) return true;
            continue;
        }
        // EPIPE: older records were overwritten; the next read goes on.
        if (got < 0 && errno == EPIPE) continue;
        if (got < 0 && errno == EINTR) continue;
        // Without wait, reaching EAGAIN means every pending record is held.
        if (!wait) return true;
        // A watched descriptor with no requested events still reports POLLHUP and POLLERR; poll
        // ignores a negative descriptor such as -1.
        pollfd watched[2] = {{descriptor_, POLLIN, 0}, {giveUp, 0, 0}};
        if (poll(watched, 2, -1) < 0 && errno != EINTR) return false;
        if (watched[0].revents & POLLIN) continue;
        if (watched[1].revents & (POLLHUP | POLLERR)) return false;
    }
}

std::vector<ReceivedCommand> TargetLog::Received(const std::string& address) {
    ReadRecords(false, -1);
    std::vector<ReceivedCommand> commands;
    for (const std::string& line : lines_) {
        const std::string part = TargetPart(line, address);
        if (part.rfind("tag=", 0) == 0) {
            const std::size_t cdb = part.find(", cmd ");
            if (cdb == std::string::npos) continue;
            commands.push_back({HexBytes(part.substr(cdb + 6)), std::nullopt, 0});
        } else if (part.rfind(" [sense_key,asc,ascq]: [", 0) == 0 && !commands.empty()) {
            unsigned key = 0;
            unsigned asc = 0;
            if (std::sscanf(part.c_str(), " [sense_key,asc,ascq]: [%x,%x", &key, &asc) == 2) {
                commands.back().senseKey = static_cast<std::uint8_t>(key);
                commands.back().asc = static_cast<std::uint8_t>(asc);
            }
        }
    }
    return commands;
}

bool TargetLog::WaitFor(const std::string& address, const std::vector<std::uint8_t>& cdb, int giveUp) {
    for (;;) {
        // The command may already sit in lines_ from an earlier read, so Received is checked
        // before blocking.
        if (CountOf(Received(address), cdb) > 0) return true;
        if (!ReadRecords(true, giveUp)) return false;
    }
}

int CountOf(const std::vector<ReceivedCommand>& commands, const std::vector<std::uint8_t>& cdb) {
    return static_cast<int>(
        std::count_if(commands.begin(), commands.end(), [&](const ReceivedCommand& c) { return c.cdb == cdb; }));
}

}  // namespace KernelTest
