// The emulated host, and the device-node seam of the test programs, which is
// nothing but a forward to it. Both live in one file so that linking any use
// of the host also brings the seam in.
#include "emulated_host.h"

#include <fcntl.h>
#include <scsi/sg.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "core/linex/device_node.h"
#include "seam_call.h"
#include "st_driver.h"

namespace Emulator {

// One host per process, built on first use; every seam function at the end of this file reaches
// the emulation through it.
Host& Host::Instance() {
    static Host host;
    return host;
}

// The old clock's events are dropped before it is replaced, because devices made earlier hold that
// clock through their own shared pointer and could still be reached. Devices added after a reset
// get the new clock from AddDevice.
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

// Each device is built on the host's clock, so all devices share one virtual time. A second device
// of the same name replaces the first in the map, but nodes already added keep pointing at the old
// one.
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

// The lock is recursive, so FindDevice may take it again here. The library and the changer are
// linked both ways only if the changer was added first; otherwise the library is stored without a
// changer.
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

// A cartridge without a barcode is kept but cannot be found. For a duplicate barcode, emplace
// keeps the first cartridge registered.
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

// A non-zero openErrno makes every Open of the path fail with that errno. Adding a path again
// replaces its node.
void Host::AddNode(const std::string& path, std::shared_ptr<EmulatedDevice> device, int openErrno, NodeKind kind) {
    std::lock_guard hold(lock_);
    nodes_[path] = Node{std::move(device), openErrno, kind};
}

// Paths the host does not know count as Generic, which Stat and ScsiGenericIo treat as a SCSI
// generic node.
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

// Returns null for a descriptor that was never opened here and for one that IsLive finds closed or
// reused.
std::shared_ptr<EmulatedDevice> Host::DeviceOf(int descriptor) const {
    std::lock_guard hold(lock_);
    const auto entry = descriptors_.find(descriptor);
    if (entry == descriptors_.end() || !IsLive(descriptor, entry->second)) return nullptr;
    return entry->second.device;
}

// Looks the kind up through the path recorded at Open; a descriptor unknown to the host counts as
// Generic.
NodeKind Host::KindOfDescriptor(int descriptor) const {
    std::lock_guard hold(lock_);
    const auto entry = descriptors_.find(descriptor);
    return entry == descriptors_.end() ? NodeKind::Generic : KindOf(entry->second.path);
}

void Host::ForgetDescriptor(int descriptor) {
    std::lock_guard hold(lock_);
    descriptors_.erase(descriptor);
}

// Takes no lock of its own: the caller must hold lock_, as RunCommand does. Descriptors already
// open keep their device; commands on them then meet Vanished in RunCommand.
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

// Returns a copy, so callers can read it after the lock is released.
std::vector<std::uint32_t> Host::Sleeps() const {
    std::lock_guard hold(lock_);
    return sleeps_;
}

std::uint32_t Host::OpenCount(const std::string& path) const {
    std::lock_guard hold(lock_);
    const auto found = openCounts_.find(path);
    return found == openCounts_.end() ? 0 : found->second;
}

// Unlike OpenCount, this counts only descriptors still open by IsLive's test. OpenCount also
// counts opens the tape driver refused, because it is incremented before that check.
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
    // A closed number fails fstat. A reused number names another file, whose device and inode
    // differ from those recorded at Open; a memfd's inode is its own while it stays open.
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
    // Its status flags are the open file's, which a driver consults as they
    // are at each call: O_NONBLOCK from the open, or from a later F_SETFL.
    if ((flags & O_NONBLOCK) != 0) ::fcntl(descriptor, F_SETFL, O_NONBLOCK);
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

// Every node reads as a character device with mode 0660; only the major number tells the drivers
// apart, and the minor is always 0.
int Host::Stat(const char* path, struct stat* status) {
    std::lock_guard hold(lock_);
    if (nodes_.find(path) == nodes_.end()) {
        errno = ENOENT;
        return -1;
    }
    *status = {};
    status->st_mode = S_IFCHR | 0660;
    // The drivers' character majors: 21 for the SCSI generic driver, 9 for the tape driver.
    status->st_rdev = makedev(KindOf(path) == NodeKind::Generic ? 21 : 9, 0);
    return 0;
}

// Sets EBADF on failure; the caller must hold lock_.
Host::Descriptor* Host::LiveEntry(int descriptor) {
    const auto entry = descriptors_.find(descriptor);
    if (entry == descriptors_.end() || !IsLive(descriptor, entry->second)) {
        errno = EBADF;
        return nullptr;
    }
    return &entry->second;
}

// The transfer is recorded before anything else, so even a command that ends in ENODEV shows up in
// Transfers.
CommandOutcome Host::RunCommand(const Descriptor& entry, const sg_io_hdr& header, std::span<std::uint8_t> dataIn,
                                std::span<const std::uint8_t> dataOut, std::unique_lock<std::recursive_mutex>& hold) {
    TransferRecord record;
    record.path = entry.path;
    record.dxferDirection = header.dxfer_direction;
    record.cmdLen = header.cmd_len;
    record.mxSbLen = header.mx_sb_len;
    record.dxferLen = header.dxfer_len;
    record.dataPointerNull = header.dxferp == nullptr;
    record.timeoutMs = header.timeout;
    record.cdb.assign(header.cmdp, header.cmdp + header.cmd_len);
    transfers_.Add(record);

    // The shared pointer keeps the device alive while the lock is released for the observer, even
    // if the host's maps change meanwhile.
    const std::shared_ptr<EmulatedDevice> device = entry.device;
    if (observer_) {
        // The observer may act from other threads (a Cancel), so it runs unlocked.
        const auto observer = observer_;
        hold.unlock();
        observer(*device);
        hold.lock();
    }
    if (device->Vanished()) {
        CommandOutcome gone;
        gone.transportErrno = ENODEV;
        return gone;
    }
    CommandOutcome outcome = device->Execute(record.cdb, dataIn, dataOut);
    // Removing its nodes makes later opens of the vanished device fail with ENOENT.
    if (outcome.vanished) RemoveNodesOf(*device);
    return outcome;
}

int Host::ScsiGenericIo(int descriptor, sg_io_hdr* header) {
    std::unique_lock hold(lock_);
    const Descriptor* entry = LiveEntry(descriptor);
    if (entry == nullptr) {
        // A number the host did not open is EBADF if the process has nothing open under it, or
        // ENOTTY if it is some other file, as SG_IO on a non-SG file would be.
        errno = ::fcntl(descriptor, F_GETFD) == -1 ? EBADF : ENOTTY;
        return -1;
    }
    if (const int refused = CheckRequestHeader(*header); refused != 0) {
        errno = refused;
        return -1;
    }
    const bool tapeNode = KindOf(entry->path) != NodeKind::Generic;
    std::span<std::uint8_t> dataIn;
    std::span<const std::uint8_t> dataOut;
    // A buffer is passed only for a non-zero dxfer_len. FROM_DEV and TO_FROM_DEV give data-in,
    // TO_DEV gives data-out, and any other direction gets no buffer even when a length is set.
    if (header->dxfer_len != 0) {
        auto* data = static_cast<std::uint8_t*>(header->dxferp);
        if (header->dxfer_direction == SG_DXFER_FROM_DEV || header->dxfer_direction == SG_DXFER_TO_FROM_DEV)
            dataIn = std::span<std::uint8_t>(data, header->dxfer_len);
        else if (header->dxfer_direction == SG_DXFER_TO_DEV)
            dataOut = std::span<const std::uint8_t>(data, header->dxfer_len);
    }
    const CommandOutcome outcome = RunCommand(*entry, *header, dataIn, dataOut, hold);
    // The tape driver's wait cannot be interrupted: the signals are the
    // process's as the call returns.
    const auto returning = [&](int result) {
        const int saved = errno;
        if (tapeNode)
            for (const int signalNumber : outcome.signals) raise(signalNumber);
        errno = saved;
        return result;
    };
    // On a generic node, signals arrive during the wait. If they wake it, the command's time still
    // passes. A restartable wakening reissues the whole call, which records and runs the command a
    // second time; otherwise the call fails with EINTR.
    if (!tapeNode && !outcome.signals.empty()) {
        const WaitWakening wakening = DeliverDuringWait(outcome.signals);
        if (wakening.woken) {
            // Orphaned: the device goes on with the command; the header hears
            // nothing of it.
            clock_->Advance(outcome.durationMs);
            if (!wakening.restartable) {
                errno = EINTR;
                return -1;
            }
            return ScsiGenericIo(descriptor, header);
        }
    }
    // A transport error fails the call before any header field is written or any time passes; a
    // tape node's signals are still raised.
    if (outcome.transportErrno != 0) {
        errno = outcome.transportErrno;
        return returning(-1);
    }
    ReportEnding(*header, outcome, !dataIn.empty());
    // Time passes while the command runs; events due meanwhile happen now.
    clock_->Advance(header->duration);
    return returning(0);
}

// No real time passes: the sleep is recorded for Sleeps and moves the virtual clock, firing any
// events that come due.
void Host::Sleep(std::uint32_t milliseconds) {
    std::lock_guard hold(lock_);
    sleeps_.push_back(milliseconds);
    clock_->Advance(milliseconds);
}

}  // namespace Emulator

namespace Linex::DeviceNode {

// Each seam function holds a SeamCall for as long as its forward to the host runs.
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

// Returns virtual time, which moves only when the clock is advanced (by commands and Sleep, for
// instance) and never with wall time.
std::uint64_t MonotonicMilliseconds() {
    const Emulator::SeamCall seamCall;
    return Emulator::Host::Instance().NowMilliseconds();
}

}  // namespace Linex::DeviceNode
