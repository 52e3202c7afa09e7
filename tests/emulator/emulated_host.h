#pragma once
// The emulated host behind the device-node seam: numbered device nodes, the
// devices behind them, and a virtual clock. Test programs link this instead of
// the kernel pass-through; a test resets the host and describes the devices it
// wants, in code or with a scenario file (scenario.h).
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "emulated_device.h"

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

class Host {
public:
    static Host& Instance();

    // No nodes, no devices, clock at 0, no records.
    void Reset();

    std::shared_ptr<EmulatedDevice> AddDevice(const std::string& name, const DeviceIdentity& identity);
    // Null when no device has that name.
    std::shared_ptr<EmulatedDevice> FindDevice(const std::string& name) const;
    // A node that opens onto `device`, or fails to open with `openErrno`.
    void AddNode(const std::string& path, std::shared_ptr<EmulatedDevice> device, int openErrno = 0);

    // Called during every SG_IO call, before the device answers.
    void SetCommandObserver(std::function<void(EmulatedDevice&)> observer);

    std::uint64_t NowMilliseconds() const;
    std::vector<std::uint32_t> Sleeps() const;
    std::uint32_t OpenCount(const std::string& path) const;
    // Descriptors of the node that are still open.
    std::uint32_t LiveDescriptorCount(const std::string& path) const;
    std::vector<TransferRecord> Transfers() const;

    // The seam's calls.
    int Open(const char* path, int flags);
    int Stat(const char* path, struct stat* status);
    int ScsiGenericIo(int descriptor, sg_io_hdr* header);
    void Sleep(std::uint32_t milliseconds);

private:
    struct Node {
        std::shared_ptr<EmulatedDevice> device;
        int openErrno = 0;
    };
    struct Descriptor {
        std::string path;
        std::shared_ptr<EmulatedDevice> device;
        std::uint64_t deviceId = 0;
        std::uint64_t inode = 0;
    };

    bool IsLive(int descriptor, const Descriptor& entry) const;

    mutable std::recursive_mutex lock_;
    std::map<std::string, std::shared_ptr<EmulatedDevice>> devices_;
    std::map<std::string, Node> nodes_;
    std::map<int, Descriptor> descriptors_;
    std::map<std::string, std::uint32_t> openCounts_;
    std::vector<TransferRecord> transfers_;
    std::vector<std::uint32_t> sleeps_;
    std::uint64_t nowMs_ = 0;
    std::function<void(EmulatedDevice&)> observer_;
};

}  // namespace Emulator
