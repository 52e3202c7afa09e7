#pragma once
// The emulated host behind the device-node seam: numbered device nodes, the
// devices behind them, the libraries and cartridges of the world, and the
// virtual clock they all share. Test programs link this instead of the kernel
// pass-through; a test resets the host and describes the world it wants, in
// code or with a scenario file (scenario.h).
//
// The SCSI generic driver answers as Linux's sg driver does (sg_driver.h):
// SG_IO waits for its command interruptibly. A signal that comes meanwhile (a
// Signal fault) and that the calling thread blocks stays pending, and one the
// process ignores is dropped, while the command completes; one with a handler,
// or a stop, makes the driver orphan the command (the device carries it out,
// its ending is thrown away), and the call fails with EINTR or, after a stop
// or for a handler with SA_RESTART, is made again with the same header, so the
// CDB reaches the device once more; one whose default action ends the process
// ends it there. Its write() refuses a 32-bit program's header, as a 64-bit
// kernel's does, and its read() finds nothing queued (sg_driver.h). The tape
// driver's SG_IO waits without interruption: signals that came meanwhile are
// the process's once the call has returned.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "emulated_device.h"
#include "library.h"
#include "recent_log.h"
#include "sg_driver.h"
#include "virtual_clock.h"

struct sg_io_hdr;

namespace Emulator {

// One SG_IO call as the program handed it to the driver.
struct TransferRecord {
    std::string path;
    int dxferDirection = 0;
    std::uint8_t cmdLen = 0;
    std::uint8_t mxSbLen = 0;
    std::uint32_t dxferLen = 0;
    bool dataPointerNull = true;
    std::uint32_t timeoutMs = 0;
    std::vector<std::uint8_t> cdb;
};

// What a device node is: the SCSI generic node, or a tape node that rewinds
// on close ("/dev/stN") or does not ("/dev/nstN").
enum class NodeKind { Generic, Tape, TapeNoRewind };

class Host {
public:
    static Host& Instance();

    // No nodes, no devices, no libraries, clock at 0, no records.
    void Reset();

    std::shared_ptr<EmulatedDevice> AddDevice(const std::string& name, const DeviceIdentity& identity);
    // Null when no device has that name.
    std::shared_ptr<EmulatedDevice> FindDevice(const std::string& name) const;
    const std::map<std::string, std::shared_ptr<EmulatedDevice>>& Devices() const { return devices_; }

    // A library whose robot is the changer device of the same name.
    void AddLibrary(const std::string& changerName, std::shared_ptr<Library> library);
    std::shared_ptr<Library> FindLibrary(const std::string& changerName) const;
    // Every cartridge of the world, wherever it is.
    void AddCartridge(std::shared_ptr<Cartridge> cartridge);
    const std::vector<std::shared_ptr<Cartridge>>& Cartridges() const { return cartridges_; }
    // The first cartridge added with that barcode, or null (also for an empty barcode).
    std::shared_ptr<Cartridge> FindCartridge(const std::string& barcode) const;

    // A node that opens onto `device`, or fails to open with `openErrno`.
    void AddNode(const std::string& path, std::shared_ptr<EmulatedDevice> device, int openErrno = 0,
                 NodeKind kind = NodeKind::Generic);
    bool HasNode(const std::string& path) const;
    // The kind of node a path is; Generic for paths that are not nodes.
    NodeKind KindOf(const std::string& path) const;
    // The device a node opens onto, or null.
    std::shared_ptr<EmulatedDevice> DeviceOfNode(const std::string& path) const;
    // The device an open descriptor reaches, or null.
    std::shared_ptr<EmulatedDevice> DeviceOf(int descriptor) const;
    // The kind of node an open descriptor was opened on.
    NodeKind KindOfDescriptor(int descriptor) const;
    // The descriptor is being closed: it reaches nothing any more.
    void ForgetDescriptor(int descriptor);

    // Called during every SG_IO call, before the device answers.
    void SetCommandObserver(std::function<void(EmulatedDevice&)> observer);
    // Called as a program closes a tape node, once the tape driver has
    // released the drive: where another program would find the drive next.
    void SetTapeReleaseObserver(std::function<void(EmulatedDevice&)> observer);
    void TapeReleased(EmulatedDevice& device);

    VirtualClock& Clock() { return *clock_; }
    std::uint64_t NowMilliseconds() const;
    std::vector<std::uint32_t> Sleeps() const;
    std::uint32_t OpenCount(const std::string& path) const;
    // Descriptors of the node that are still open.
    std::uint32_t LiveDescriptorCount(const std::string& path) const;
    // The last kTransfersKept SG_IO calls, oldest first, and how many there were.
    std::vector<TransferRecord> Transfers() const;
    std::uint64_t TransferCount() const;
    static constexpr std::size_t kTransfersKept = 16384;

    // The seam's calls.
    int Open(const char* path, int flags);
    int Stat(const char* path, struct stat* status);
    int ScsiGenericIo(int descriptor, sg_io_hdr* header);
    void Sleep(std::uint32_t milliseconds);

    // The host's lock, for seam calls implemented elsewhere (the tape driver).
    std::recursive_mutex& Lock() const { return lock_; }

private:
    struct Node {
        std::shared_ptr<EmulatedDevice> device;
        int openErrno = 0;
        NodeKind kind = NodeKind::Generic;
    };
    struct Descriptor {
        std::string path;
        std::shared_ptr<EmulatedDevice> device;
        std::uint64_t deviceId = 0;
        std::uint64_t inode = 0;
    };

    bool IsLive(int descriptor, const Descriptor& entry) const;
    // The live entry of a descriptor, or null with errno set as the kernel sets it.
    Descriptor* LiveEntry(int descriptor);
    // Records the command, lets the observer see it and has the device run it.
    // An error the driver reports before the device sees it is in the
    // outcome's transportErrno.
    CommandOutcome RunCommand(const Descriptor& entry, const sg_io_hdr& header, std::span<std::uint8_t> dataIn,
                              std::span<const std::uint8_t> dataOut, std::unique_lock<std::recursive_mutex>& hold);
    void RemoveNodesOf(const EmulatedDevice& device);

    mutable std::recursive_mutex lock_;
    std::shared_ptr<VirtualClock> clock_ = std::make_shared<VirtualClock>();
    std::map<std::string, std::shared_ptr<EmulatedDevice>> devices_;
    std::map<std::string, std::shared_ptr<Library>> libraries_;
    std::vector<std::shared_ptr<Cartridge>> cartridges_;
    std::map<std::string, std::shared_ptr<Cartridge>> cartridgesByBarcode_;
    std::map<std::string, Node> nodes_;
    std::map<int, Descriptor> descriptors_;
    std::map<std::string, std::uint32_t> openCounts_;
    RecentLog<TransferRecord> transfers_{kTransfersKept};
    std::vector<std::uint32_t> sleeps_;
    std::function<void(EmulatedDevice&)> observer_;
    std::function<void(EmulatedDevice&)> releaseObserver_;
};

}  // namespace Emulator
