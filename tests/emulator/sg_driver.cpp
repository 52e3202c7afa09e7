#include "sg_driver.h"

#include <signal.h>
#include <pthread.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>

namespace Emulator {
namespace {

// The sg driver's sense buffer.
constexpr std::size_t kSenseBufferBytes = 96;
// The old interface's sg_header, the least the driver's write() reads, and the
// shortest CDB that interface takes behind it.
constexpr std::size_t kOldHeaderBytes = 36;
static_assert(sizeof(sg_header) == kOldHeaderBytes);
constexpr std::size_t kOldShortestCdbBytes = 6;
// The longest CDB the sg driver copies in, and the longest the SCSI midlayer's
// command holds (variable-length CDBs included).
constexpr unsigned kSgMaxCdbBytes = 252;
constexpr unsigned kMidlayerMaxCdbBytes = 32;

// The signals whose default action is to do nothing (signal(7)): the kernel
// drops them as they come, as it drops ignored ones.
bool IgnoredByDefault(int signalNumber) {
    return signalNumber == SIGCHLD || signalNumber == SIGCONT || signalNumber == SIGURG || signalNumber == SIGWINCH;
}

}  // namespace

int CheckRequestHeader(const sg_io_hdr& header) {
    if (header.interface_id != 'S') return ENOSYS;
    if (header.cmdp == nullptr || header.cmd_len < 6 || header.cmd_len > kSgMaxCdbBytes) return EMSGSIZE;
    if (header.cmd_len > kMidlayerMaxCdbBytes || (header.dxfer_len != 0 && header.dxferp == nullptr)) return EINVAL;
    return 0;
}

void ReportEnding(sg_io_hdr& header, const CommandOutcome& outcome, bool dataIn) {
    const std::uint32_t timeoutMs = header.timeout == 0 ? kDefaultTimeoutMs : header.timeout;
    const bool timedOut = outcome.durationMs > timeoutMs;
    header.duration = static_cast<unsigned int>(timedOut ? timeoutMs : outcome.durationMs);
    header.msg_status = 0;
    header.sb_len_wr = 0;
    if (timedOut) {
        // The driver aborts the command: no status, no sense, no data.
        header.status = 0;
        header.masked_status = 0;
        header.host_status = kHostTimedOut;
        header.driver_status = 0;
        header.resid = static_cast<int>(header.dxfer_len);
    } else {
        header.status = outcome.status;
        header.masked_status = static_cast<unsigned char>((outcome.status >> 1) & 0x7F);
        header.host_status = outcome.hostStatus;
        header.driver_status = outcome.driverStatus;
        header.resid = static_cast<int>(dataIn ? header.dxfer_len - outcome.transferred : 0);
        // Sense travels only with a CHECK CONDITION that carries valid sense
        // data, as long as its additional length says, within both buffers.
        const bool checkCondition = (outcome.status & 0x3E) == 0x02;
        const auto& sense = outcome.sense;
        if (checkCondition && sense.size() >= 8 && (sense[0] & 0x70) == 0x70 && header.sbp != nullptr) {
            const std::size_t length = std::min<std::size_t>(
                {std::size_t{8} + sense[7], sense.size(), header.mx_sb_len, kSenseBufferBytes});
            std::copy_n(sense.begin(), length, header.sbp);
            header.sb_len_wr = static_cast<unsigned char>(length);
        }
    }
    const bool anythingToReport = header.masked_status != 0 || header.host_status != 0 || header.driver_status != 0;
    header.info = anythingToReport ? SG_INFO_CHECK : SG_INFO_OK;
}

WaitWakening DeliverDuringWait(const std::vector<int>& signals) {
    sigset_t blocked;
    sigemptyset(&blocked);
    pthread_sigmask(SIG_BLOCK, nullptr, &blocked);
    WaitWakening wakening;
    for (const int signalNumber : signals) {
        if (sigismember(&blocked, signalNumber) == 1) continue;
        struct sigaction action {};
        sigaction(signalNumber, nullptr, &action);
        const bool handled =
            (action.sa_flags & SA_SIGINFO) != 0 || (action.sa_handler != SIG_DFL && action.sa_handler != SIG_IGN);
        if (!handled && (action.sa_handler == SIG_IGN || IgnoredByDefault(signalNumber))) continue;
        wakening.woken = true;
        if (!handled) continue;
        if ((action.sa_flags & SA_RESTART) == 0) wakening.restartable = false;
    }
    for (const int signalNumber : signals) raise(signalNumber);
    return wakening;
}

int QueuedWriteErrno(const void* buffer, std::size_t count) {
    if (count < kOldHeaderBytes) return EIO;
    int replyLength = 0;
    std::memcpy(&replyLength, static_cast<const unsigned char*>(buffer) + offsetof(sg_header, reply_len),
                sizeof replyLength);
    if (replyLength < 0) return count < kKernelSgIoHeaderBytes ? EINVAL : EOPNOTSUPP;
    return count < kOldHeaderBytes + kOldShortestCdbBytes ? EIO : EOPNOTSUPP;
}

int QueuedReadErrno(bool nonBlocking) { return nonBlocking ? EAGAIN : EOPNOTSUPP; }

}  // namespace Emulator
