#include "sg_driver.h"

#include <signal.h>
#include <pthread.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace Emulator {
namespace {

// The sg driver's sense buffer.
constexpr std::size_t kSenseBufferBytes = 96;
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
        wakening.handlerRan = true;
        if ((action.sa_flags & SA_RESTART) == 0) wakening.restartable = false;
    }
    for (const int signalNumber : signals) raise(signalNumber);
    return wakening;
}

SgRequest::SgRequest(const sg_io_hdr& written) : header(written) {
    if (DataIn()) data.assign(header.dxfer_len, 0);
    sense.assign(std::min<std::size_t>(header.mx_sb_len, kSenseBufferBytes), 0);
}

bool SgRequest::DataIn() const {
    return header.dxfer_len != 0 &&
           (header.dxfer_direction == SG_DXFER_FROM_DEV || header.dxfer_direction == SG_DXFER_TO_FROM_DEV);
}

void SgRequest::Complete(const CommandOutcome& outcome, std::uint64_t startMs) {
    sg_io_hdr working = header;
    working.sbp = sense.data();
    ReportEnding(working, outcome, DataIn());
    working.sbp = header.sbp;
    header = working;
    doneAtMs = startMs + header.duration;
}

std::deque<SgRequest>::const_iterator SgQueue::Next() const {
    return std::min_element(requests_.begin(), requests_.end(),
                            [](const SgRequest& a, const SgRequest& b) { return a.doneAtMs < b.doneAtMs; });
}

std::optional<std::uint64_t> SgQueue::NextDoneAtMs() const {
    if (requests_.empty()) return std::nullopt;
    return Next()->doneAtMs;
}

bool SgQueue::HasCompleted(std::uint64_t nowMs) const {
    const auto next = NextDoneAtMs();
    return next && *next <= nowMs;
}

std::vector<int> SgQueue::TakeSignalsOfNext() {
    if (requests_.empty()) return {};
    return std::exchange(requests_[static_cast<std::size_t>(Next() - requests_.begin())].signals, {});
}

std::vector<int> SgQueue::TakeAllSignals() {
    std::vector<int> signals;
    for (SgRequest& request : requests_) {
        signals.insert(signals.end(), request.signals.begin(), request.signals.end());
        request.signals.clear();
    }
    return signals;
}

std::optional<SgRequest> SgQueue::TakeCompleted(std::uint64_t nowMs) {
    if (!HasCompleted(nowMs)) return std::nullopt;
    const auto next = requests_.begin() + (Next() - requests_.begin());
    SgRequest request = std::move(*next);
    requests_.erase(next);
    return request;
}

void DeliverCompletion(const SgRequest& request, void* buffer) {
    const sg_io_hdr& header = request.header;
    if (request.DataIn()) {
        const std::size_t transferred = header.dxfer_len - static_cast<std::uint32_t>(header.resid);
        std::memcpy(header.dxferp, request.data.data(), transferred);
    }
    if (header.sb_len_wr != 0) std::memcpy(header.sbp, request.sense.data(), header.sb_len_wr);
    std::memcpy(buffer, &header, sizeof header);
}

}  // namespace Emulator
