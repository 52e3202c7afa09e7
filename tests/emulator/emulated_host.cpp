// The emulated host, and the device-node seam of the test programs, which is
// nothing but a forward to it. Both live in one file so that linking any use
// of the host also brings the seam in.
#include "emulated_host.h"

#include <fcntl.h>
#include <pthread.h>
#include <scsi/sg.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "core/linex/device_node.h"
#include "seam_call.h"
#include "st_driver.h"

namespace Emulator {
namespace {

// The sg driver's sense buffer.
constexpr std::size_t kSenseBufferBytes = 96;
// The longest CDB the sg driver copies in, and the longest the SCSI midlayer's
// command holds (variable-length CDBs included).
constexpr unsigned kSgMaxCdbBytes = 252;
constexpr unsigned kMidlayerMaxCdbBytes = 32;

// How a wait of the sg driver for its command ends when signals come.
enum class WaitEnd { Completed, Restarted, Interrupted };

// The signals whose default action is to do nothing (signal(7)): the kernel
// drops them as they come, as it drops ignored ones.
bool IgnoredByDefault(int signalNumber) {
    return signalNumber == SIGCHLD || signalNumber == SIGCONT || signalNumber == SIGURG || signalNumber == SIGWINCH;
}

// Sends the signals to the process while the driver waits in the calling
// thread. A signal the thread blocks, or that the process ignores, does not
// wake the wait; any other does, and the driver returns -ERESTARTSYS, which
// the kernel turns into a new call when no handler ran (a stop) or the one
// that ran has SA_RESTART, and into EINTR otherwise. Each signal is then
// delivered as the kernel delivers it: a blocked one stays pending, a handler
// runs, a default action that ends the process ends it.
WaitEnd DeliverDuringWait(const std::vector<int>& signals) {
    sigset_t blocked;
    sigemptyset(&blocked);
    pthread_sigmask(SIG_BLOCK, nullptr, &blocked);
    bool woken = false;
    bool restarted = true;
    for (const int signalNumber : signals) {
        if (sigismember(&blocked, signalNumber) == 1) continue;
        struct sigaction action {};
        sigaction(signalNumber, nullptr, &action);
        const bool handled =
            (action.sa_flags & SA_SIGINFO) != 0 || (action.sa_handler != SIG_DFL && action.sa_handler != SIG_IGN);
        if (!handled && (action.sa_handler == SIG_IGN || IgnoredByDefault(signalNumber))) continue;
        woken = true;
        if (handled && (action.sa_flags & SA_RESTART) == 0) restarted = false;
    }
    for (const int signalNumber : signals) raise(signalNumber);
    if (!woken) return WaitEnd::Completed;
    return restarted ? WaitEnd::Restarted : WaitEnd::Interrupted;
}

}  // namespace

Host& Host::Instance() {
    static Host host;
    return host;
}

void Host::Reset() {
    std::lock_guard hold(lock_);
    clock_->DropEvents();
    clock_ = std::make_shared<VirtualClock>();
    libraries_.clear();
    cartridges_.clear();
    cartridgesByBarcode_.clear();
    devices_.clear();
    nodes_.clear();
    descriptors_.clear();
    openCounts_.clear();
    transfers_.Clear();
    sleeps_.clear();
    observer_ = nullptr;
    releaseObserver_ = nullptr;
}

std::shared_ptr<EmulatedDevice> Host::AddDevice(const std::string& name, const DeviceIdentity& identity) {
    std::lock_guard hold(lock_);
    auto device = MakeDevice(name, identity, clock_);
    devices_[name] = device;
    return device;
}

std::shared_ptr<EmulatedDevice> Host::FindDevice(const std::string& name) const {
    std::lock_guard hold(lock_);
    const auto found = devices_.find(name);
    return found == devices_.end() ? nullptr : found->second;
}

void Host::AddLibrary(const std::string& changerName, std::shared_ptr<Library> library) {
    std::lock_guard hold(lock_);
    auto changer = FindDevice(changerName);
    if (changer) {
        library->SetChanger(changer);
        changer->SetLibrary(library);
    }
    libraries_[changerName] = std::move(library);
}

std::shared_ptr<Library> Host::FindLibrary(const std::string& changerName) const {
    std::lock_guard hold(lock_);
    const auto found = libraries_.find(changerName);
    return found == libraries_.end() ? nullptr : found->second;
}

void Host::AddCartridge(std::shared_ptr<Cartridge> cartridge) {
    std::lock_guard hold(lock_);
    if (!cartridge->barcode.empty()) cartridgesByBarcode_.emplace(cartridge->barcode, cartridge);
    cartridges_.push_back(std::move(cartridge));
}

std::shared_ptr<Cartridge> Host::FindCartridge(const std::string& barcode) const {
    std::lock_guard hold(lock_);
    const auto found = cartridgesByBarcode_.find(barcode);
    return found == cartridgesByBarcode_.end() ? nullptr : found->second;
}

bool Host::HasNode(const std::string& path) const {
    std::lock_guard hold(lock_);
    return nodes_.count(path) != 0;
}

void Host::AddNode(const std::string& path, std::shared_ptr<EmulatedDevice> device, int openErrno, NodeKind kind) {
    std::lock_guard hold(lock_);
    nodes_[path] = Node{std::move(device), openErrno, kind};
}

NodeKind Host::KindOf(const std::string& path) const {
    std::lock_guard hold(lock_);
    const auto found = nodes_.find(path);
    return found == nodes_.end() ? NodeKind::Generic : found->second.kind;
}

std::shared_ptr<EmulatedDevice> Host::DeviceOfNode(const std::string& path) const {
    std::lock_guard hold(lock_);
    const auto found = nodes_.find(path);
    return found == nodes_.end() ? nullptr : found->second.device;
}

std::shared_ptr<EmulatedDevice> Host::DeviceOf(int descriptor) const {
    std::lock_guard hold(lock_);
    const auto entry = descriptors_.find(descriptor);
    if (entry == descriptors_.end() || !IsLive(descriptor, entry->second)) return nullptr;
    return entry->second.device;
}

NodeKind Host::KindOfDescriptor(int descriptor) const {
    std::lock_guard hold(lock_);
    const auto entry = descriptors_.find(descriptor);
    return entry == descriptors_.end() ? NodeKind::Generic : KindOf(entry->second.path);
}

void Host::ForgetDescriptor(int descriptor) {
    std::lock_guard hold(lock_);
    descriptors_.erase(descriptor);
}

void Host::RemoveNodesOf(const EmulatedDevice& device) {
    std::erase_if(nodes_, [&](const auto& node) { return node.second.device.get() == &device; });
}

void Host::SetCommandObserver(std::function<void(EmulatedDevice&)> observer) {
    std::lock_guard hold(lock_);
    observer_ = std::move(observer);
}

void Host::SetTapeReleaseObserver(std::function<void(EmulatedDevice&)> observer) {
    std::lock_guard hold(lock_);
    releaseObserver_ = std::move(observer);
}

void Host::TapeReleased(EmulatedDevice& device) {
    std::lock_guard hold(lock_);
    if (releaseObserver_) releaseObserver_(device);
}

std::uint64_t Host::NowMilliseconds() const {
    std::lock_guard hold(lock_);
    return clock_->NowMs();
}

std::vector<std::uint32_t> Host::Sleeps() const {
    std::lock_guard hold(lock_);
    return sleeps_;
}

std::uint32_t Host::OpenCount(const std::string& path) const {
    std::lock_guard hold(lock_);
    const auto found = openCounts_.find(path);
    return found == openCounts_.end() ? 0 : found->second;
}

std::uint32_t Host::LiveDescriptorCount(const std::string& path) const {
    std::lock_guard hold(lock_);
    return static_cast<std::uint32_t>(std::count_if(descriptors_.begin(), descriptors_.end(), [&](const auto& entry) {
        return entry.second.path == path && IsLive(entry.first, entry.second);
    }));
}

std::vector<TransferRecord> Host::Transfers() const {
    std::lock_guard hold(lock_);
    return {transfers_.Entries().begin(), transfers_.Entries().end()};
}

std::uint64_t Host::TransferCount() const {
    std::lock_guard hold(lock_);
    return transfers_.Count();
}

// The program closes emulated descriptors with its ordinary close, so a
// descriptor number may since have been closed or even reused by another file.
bool Host::IsLive(int descriptor, const Descriptor& entry) const {
    struct stat status {};
    if (::fstat(descriptor, &status) != 0) return false;
    return status.st_dev == entry.deviceId && status.st_ino == entry.inode;
}

int Host::Open(const char* path, int flags) {
    std::lock_guard hold(lock_);
    const auto node = nodes_.find(path);
    if (node == nodes_.end()) {
        errno = ENOENT;
        return -1;
    }
    if (node->second.openErrno != 0) {
        errno = node->second.openErrno;
        return -1;
    }
    // A real descriptor with an inode of its own stands for the open node.
    const int descriptor = ::memfd_create("quorvex-emulated-node", MFD_CLOEXEC);
    if (descriptor < 0) return -1;
    struct stat status {};
    ::fstat(descriptor, &status);
    descriptors_[descriptor] = Descriptor{path, node->second.device, static_cast<std::uint64_t>(status.st_dev),
                                          static_cast<std::uint64_t>(status.st_ino)};
    ++openCounts_[path];
    if (node->second.kind != NodeKind::Generic) {
        // Opening a tape node is the tape driver's business (st_driver.h).
        const int error = -TapeDriverOf(*node->second.device).Open(flags, node->second.kind == NodeKind::Tape);
        if (error != 0) {
            descriptors_.erase(descriptor);
            ::close(descriptor);
            errno = error;
            return -1;
        }
    }
    return descriptor;
}

int Host::Stat(const char* path, struct stat* status) {
    std::lock_guard hold(lock_);
    if (nodes_.find(path) == nodes_.end()) {
        errno = ENOENT;
        return -1;
    }
    *status = {};
    status->st_mode = S_IFCHR | 0660;
    return 0;
}

int Host::ScsiGenericIo(int descriptor, sg_io_hdr* header) {
    std::unique_lock hold(lock_);
    const auto entry = descriptors_.find(descriptor);
    if (entry == descriptors_.end() || !IsLive(descriptor, entry->second)) {
        errno = ::fcntl(descriptor, F_GETFD) == -1 ? EBADF : ENOTTY;
        return -1;
    }
    if (header->interface_id != 'S') {
        errno = ENOSYS;
        return -1;
    }
    if (header->cmdp == nullptr || header->cmd_len < 6 || header->cmd_len > kSgMaxCdbBytes) {
        errno = EMSGSIZE;
        return -1;
    }
    if (header->cmd_len > kMidlayerMaxCdbBytes || (header->dxfer_len != 0 && header->dxferp == nullptr)) {
        errno = EINVAL;
        return -1;
    }

    TransferRecord record;
    record.path = entry->second.path;
    record.dxferDirection = header->dxfer_direction;
    record.cmdLen = header->cmd_len;
    record.mxSbLen = header->mx_sb_len;
    record.dxferLen = header->dxfer_len;
    record.dataPointerNull = header->dxferp == nullptr;
    record.timeoutMs = header->timeout;
    record.cdb.assign(header->cmdp, header->cmdp + header->cmd_len);
    transfers_.Add(record);

    const std::shared_ptr<EmulatedDevice> device = entry->second.device;
    if (observer_) {
        // The observer may act from other threads (a Cancel), so it runs unlocked.
        const auto observer = observer_;
        hold.unlock();
        observer(*device);
        hold.lock();
    }

    std::span<std::uint8_t> dataIn;
    std::span<const std::uint8_t> dataOut;
    if (header->dxfer_len != 0) {
        auto* data = static_cast<std::uint8_t*>(header->dxferp);
        if (header->dxfer_direction == SG_DXFER_FROM_DEV || header->dxfer_direction == SG_DXFER_TO_FROM_DEV)
            dataIn = std::span<std::uint8_t>(data, header->dxfer_len);
        else if (header->dxfer_direction == SG_DXFER_TO_DEV)
            dataOut = std::span<const std::uint8_t>(data, header->dxfer_len);
    }
    if (device->Vanished()) {
        errno = ENODEV;
        return -1;
    }
    const CommandOutcome outcome = device->Execute(record.cdb, dataIn, dataOut);
    if (outcome.vanished) RemoveNodesOf(*device);
    if (!outcome.signals.empty()) {
        const WaitEnd end = DeliverDuringWait(outcome.signals);
        if (end != WaitEnd::Completed) {
            // Orphaned: the device goes on with the command; the header hears
            // nothing of it.
            clock_->Advance(outcome.durationMs);
            if (end == WaitEnd::Interrupted) {
                errno = EINTR;
                return -1;
            }
            return ScsiGenericIo(descriptor, header);
        }
    }
    if (outcome.transportErrno != 0) {
        errno = outcome.transportErrno;
        return -1;
    }

    const std::uint32_t timeoutMs = header->timeout == 0 ? kDefaultTimeoutMs : header->timeout;
    const bool timedOut = outcome.durationMs > timeoutMs;
    header->duration = static_cast<unsigned int>(timedOut ? timeoutMs : outcome.durationMs);
    header->msg_status = 0;
    header->sb_len_wr = 0;
    if (timedOut) {
        // The driver aborts the command: no status, no sense, no data.
        header->status = 0;
        header->masked_status = 0;
        header->host_status = kHostTimedOut;
        header->driver_status = 0;
        header->resid = static_cast<int>(header->dxfer_len);
    } else {
        header->status = outcome.status;
        header->masked_status = static_cast<unsigned char>((outcome.status >> 1) & 0x7F);
        header->host_status = outcome.hostStatus;
        header->driver_status = outcome.driverStatus;
        header->resid = static_cast<int>(dataIn.empty() ? 0 : header->dxfer_len - outcome.transferred);
        // Sense travels only with a CHECK CONDITION that carries valid sense
        // data, as long as its additional length says, within both buffers.
        const bool checkCondition = (outcome.status & 0x3E) == 0x02;
        const auto& sense = outcome.sense;
        if (checkCondition && sense.size() >= 8 && (sense[0] & 0x70) == 0x70 && header->sbp != nullptr) {
            const std::size_t length = std::min<std::size_t>(
                {std::size_t{8} + sense[7], sense.size(), header->mx_sb_len, kSenseBufferBytes});
            std::copy_n(sense.begin(), length, header->sbp);
            header->sb_len_wr = static_cast<unsigned char>(length);
        }
    }
    const bool anythingToReport = header->masked_status != 0 || header->host_status != 0 || header->driver_status != 0;
    header->info = anythingToReport ? SG_INFO_CHECK : SG_INFO_OK;
    // Time passes while the command runs; events due meanwhile happen now.
    clock_->Advance(header->duration);
    return 0;
}

void Host::Sleep(std::uint32_t milliseconds) {
    std::lock_guard hold(lock_);
    sleeps_.push_back(milliseconds);
    clock_->Advance(milliseconds);
}

}  // namespace Emulator

namespace Linex::DeviceNode {

int Open(const char* path, int flags) {
    const Emulator::SeamCall seamCall;
    return Emulator::Host::Instance().Open(path, flags);
}

int Stat(const char* path, struct stat* status) {
    const Emulator::SeamCall seamCall;
    return Emulator::Host::Instance().Stat(path, status);
}

int ScsiGenericIo(int descriptor, sg_io_hdr* header) {
    const Emulator::SeamCall seamCall;
    return Emulator::Host::Instance().ScsiGenericIo(descriptor, header);
}

// The tape driver's calls and Close live with the driver model (st_seam.cpp).

void SleepMilliseconds(std::uint32_t milliseconds) {
    const Emulator::SeamCall seamCall;
    Emulator::Host::Instance().Sleep(milliseconds);
}

std::uint64_t MonotonicMilliseconds() {
    const Emulator::SeamCall seamCall;
    return Emulator::Host::Instance().NowMilliseconds();
}

}  // namespace Linex::DeviceNode
