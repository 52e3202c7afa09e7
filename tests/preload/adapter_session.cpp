/*
 * Routes the device-node calls of a program running under the tool adapter to an emulated host.
 * Session::Get builds the one session from the environment, loading the scenario and any saved
 * world state and arranging a save at exit. Open records each descriptor in nodes_ with its node
 * number, copy count and generic-driver settings, and Duplicated and Close share that record among
 * dup copies until the last one closes the host descriptor and saves the world. Control answers
 * SG_IO, version and id requests for both drivers, then the generic driver's per-descriptor
 * settings or the tape operations. Close and SaveState take lock_ again while a caller already
 * holds it.
 */
#include "adapter_session.h"

#include <scsi/scsi.h>
#include <scsi/sg.h>
#include <sys/mtio.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "core/linex/device_node.h"
#include "emulated_handlers.h"
#include "emulated_host.h"
#include "scenario.h"
#include "world_state.h"

namespace ToolAdapter {
namespace {

// What the drivers of a current kernel report about themselves.
constexpr int kScsiGenericVersion = 30536;
constexpr int kBlockLayerSgVersion = 30527;  // SG_IO on a tape node goes through the block layer
constexpr int kUserTicksPerSecond = 100;
// Sixty seconds in user ticks: 60 * 100 = 6000.
constexpr int kDefaultTimeoutTicks = 60 * kUserTicksPerSecond;
constexpr int kDefaultReservedSize = 32768;
// Device nodes live on devtmpfs.
constexpr unsigned kDevtmpfsMajor = 0;
constexpr unsigned kDevtmpfsMinor = 5;

void FillNodeStatus(const NodeNumber& number, struct stat* status) {
    *status = {};
    status->st_dev = makedev(kDevtmpfsMajor, kDevtmpfsMinor);
    // A distinct inode per device number, e.g. major 21, minor 1 gives 1000 + 21000 + 1 = 22001.
    status->st_ino = 1000 + static_cast<ino_t>(major(number.rdev)) * 1000 + minor(number.rdev);
    // Every node is described as a character device with mode 0660, whatever its driver.
    status->st_mode = S_IFCHR | 0660;
    status->st_nlink = 1;
    status->st_rdev = number.rdev;
    status->st_blksize = 4096;
}

// Runs at process exit through the same single session that Get made.
void SaveStateAtExit() { Session::Get()->SaveState(); }

[[noreturn]] void Refuse(const std::string& problem) {
    std::fprintf(stderr, "tool adapter: %s\n", problem.c_str());
    std::fflush(stderr);
    // _exit skips the atexit handlers, so a refused world is not saved over the state file.
    _exit(125);
}

}  // namespace

Session* Session::Get() {
    // Built once on the first call; with QUORVEX_TOOL_SCENARIO unset or empty every call returns
    // null. An unset QUORVEX_TOOL_STATE leaves statePath_ empty, so no state is loaded or saved.
    static Session* const session = []() -> Session* {
        const char* scenario = std::getenv("QUORVEX_TOOL_SCENARIO");
        if (!scenario || !*scenario) return nullptr;
        const char* state = std::getenv("QUORVEX_TOOL_STATE");
        auto* made = new Session(state ? state : "");
        try {
            Emulator::LoadScenario(Emulator::Host::Instance(), scenario);
            if (!made->statePath_.empty()) LoadWorldState(Emulator::Host::Instance(), made->statePath_);
            // A program that exits with its nodes open still leaves its world
            // behind; registered after the host exists, this runs before the
            // host is destroyed.
            std::atexit(SaveStateAtExit);
        } catch (const std::exception& error) {
            // A scenario or state that fails to load ends the program with status 125.
            Refuse(error.what());
        }
        return made;
    }();
    return session;
}

Session::Session(std::string statePath) : statePath_(std::move(statePath)) {}

// A null path is never owned; otherwise ownership is whatever NumberOfNode recognises.
bool Session::Owns(const char* path) const { return path && NumberOfNode(path).has_value(); }

bool Session::IsNode(int descriptor) const {
    std::lock_guard hold(lock_);
    return nodes_.count(descriptor) != 0;
}

int Session::Open(const char* path, int flags) {
    std::lock_guard hold(lock_);
    const int descriptor = Linex::DeviceNode::Open(path, flags);
    if (descriptor < 0) return -1;
    // The host's descriptor is also the key, and copies starts at 1 for this descriptor alone.
    nodes_[descriptor] = std::make_shared<OpenNode>(
        OpenNode{*NumberOfNode(path), descriptor, 1, kDefaultTimeoutTicks, kDefaultReservedSize});
    return descriptor;
}

void Session::Duplicated(int descriptor, int copy) {
    std::lock_guard hold(lock_);
    // As with dup2, a copy number that already names a node is closed first.
    if (nodes_.count(copy)) Close(copy);
    // The copy shares this record, so timeout and reserved size set through one number apply to
    // all.
    const std::shared_ptr<OpenNode> node = nodes_.at(descriptor);
    ++node->copies;
    nodes_[copy] = node;
}

// Example: Open gives 5 and a dup gives 7, so copies is 2. Close(7) closes 7 and leaves 1;
// Close(5) skips ::close, drops to 0 and closes host descriptor 5. Closing 5 first keeps it open
// until 7 goes.
int Session::Close(int descriptor) {
    std::lock_guard hold(lock_);
    const std::shared_ptr<OpenNode> node = nodes_.at(descriptor);
    nodes_.erase(descriptor);
    // The host's descriptor stays open while a copy remains; a copy's own
    // number is closed at once.
    if (descriptor != node->hostDescriptor && ::close(descriptor) != 0) return -1;
    if (--node->copies > 0) return 0;
    const int result = Linex::DeviceNode::Close(node->hostDescriptor);
    // Saved so that SaveState cannot change the errno the caller sees for the close.
    const int closeErrno = errno;
    SaveState();
    errno = closeErrno;
    return result;
}

int Session::Control(int descriptor, unsigned long request, void* argument) {
    std::lock_guard hold(lock_);
    OpenNode& node = NodeOf(descriptor);
    const int host = node.hostDescriptor;
    switch (request) {
        case SG_IO: return Linex::DeviceNode::ScsiGenericIo(host, static_cast<sg_io_hdr*>(argument));
        case SG_GET_VERSION_NUM:
            *static_cast<int*>(argument) =
                node.number.driver == NodeDriver::ScsiGeneric ? kScsiGenericVersion : kBlockLayerSgVersion;
            return 0;
        case SCSI_IOCTL_GET_IDLUN: {
            // Both drivers answer for the device: target id in the low byte,
            // then LUN, channel and host number.
            const int target = TargetOf(host);
            // A descriptor that reaches no device falls through to the driver-specific handling.
            if (target < 0) break;
            int* words = static_cast<int*>(argument);
            words[0] = target;
            // LUN, channel and host number are all zero.
            words[1] = 0;
            return 0;
        }
    }
    if (node.number.driver == NodeDriver::ScsiGeneric) return GenericDriverControl(node, request, argument);
    switch (request) {
        case MTIOCTOP: return Linex::DeviceNode::TapeOperation(host, static_cast<const mtop*>(argument));
        case MTIOCGET: return Linex::DeviceNode::TapeGetStatus(host, static_cast<mtget*>(argument));
        case MTIOCPOS: return Linex::DeviceNode::TapeGetPosition(host, static_cast<mtpos*>(argument));
    }
    errno = ENOTTY;
    return -1;
}

// Every device sits on one emulated host adapter, at the target id of its
// place among the host's devices; -1 for a descriptor that reaches none.
int Session::TargetOf(int hostDescriptor) const {
    // The target id is the device's position in the order Devices() yields them.
    const auto device = Emulator::Host::Instance().DeviceOf(hostDescriptor);
    if (!device) return -1;
    int target = 0;
    for (const auto& entry : Emulator::Host::Instance().Devices()) {
        if (entry.second == device) return target;
        ++target;
    }
    return -1;
}

// The SCSI generic driver's own settings, kept per open descriptor as the
// driver keeps them per open file.
int Session::GenericDriverControl(OpenNode& node, unsigned long request, void* argument) {
    int* value = static_cast<int*>(argument);
    switch (request) {
        // The timeout comes back as the call's return value, not through the argument.
        case SG_GET_TIMEOUT: return node.timeoutTicks;
        case SG_SET_TIMEOUT:
            if (*value < 0) {
                errno = EIO;
                return -1;
            }
            node.timeoutTicks = *value;
            return 0;
        // Zero: not reported as an emulated adapter.
        case SG_EMULATED_HOST: *value = 0; return 0;
        case SG_GET_SCSI_ID: {
            const auto device = Emulator::Host::Instance().DeviceOf(node.hostDescriptor);
            // With no device behind the descriptor the request ends as ENOTTY.
            if (!device) break;
            auto* id = static_cast<sg_scsi_id*>(argument);
            *id = {};
            id->scsi_id = TargetOf(node.hostDescriptor);
            id->scsi_type = Emulator::PeripheralDeviceType(device->Identity().kind);
            id->h_cmd_per_lun = 1;
            id->d_queue_depth = 1;
            return 0;
        }
        case SG_GET_RESERVED_SIZE: *value = node.reservedSize; return 0;
        case SG_SET_RESERVED_SIZE:
            if (*value < 0) {
                errno = EINVAL;
                return -1;
            }
            node.reservedSize = *value;
            return 0;
    }
    errno = ENOTTY;
    return -1;
}

ssize_t Session::Read(int descriptor, void* buffer, std::size_t count) {
    std::lock_guard hold(lock_);
    return Linex::DeviceNode::Read(NodeOf(descriptor).hostDescriptor, buffer, count);
}

ssize_t Session::Write(int descriptor, const void* buffer, std::size_t count) {
    std::lock_guard hold(lock_);
    return Linex::DeviceNode::Write(NodeOf(descriptor).hostDescriptor, buffer, count);
}

// The SCSI generic driver refuses seeking; the tape driver accepts it and
// stays where it is.
off_t Session::Seek(int descriptor) {
    std::lock_guard hold(lock_);
    if (NodeOf(descriptor).number.driver == NodeDriver::ScsiGeneric) {
        errno = ESPIPE;
        return -1;
    }
    return 0;
}

int Session::DescribeDescriptor(int descriptor, struct stat* status) {
    std::lock_guard hold(lock_);
    FillNodeStatus(NodeOf(descriptor).number, status);
    return 0;
}

int Session::DescribePath(const char* path, struct stat* status) {
    std::lock_guard hold(lock_);
    if (Linex::DeviceNode::Stat(path, status) != 0) return -1;
    FillNodeStatus(*NumberOfNode(path), status);
    return 0;
}

void Session::Wait(const struct timespec* duration) {
    const long long milliseconds =
        static_cast<long long>(duration->tv_sec) * 1000 + (duration->tv_nsec + 999999) / 1000000;
    if (milliseconds > 0)
        Linex::DeviceNode::SleepMilliseconds(static_cast<std::uint32_t>(std::min<long long>(milliseconds, UINT32_MAX)));
}

void Session::SaveState() {
    std::lock_guard hold(lock_);
    // Without a state path the world is never saved; a save that throws ends the program with
    // status 125.
    if (statePath_.empty()) return;
    try {
        SaveWorldState(Emulator::Host::Instance(), statePath_);
    } catch (const std::exception& error) {
        Refuse(error.what());
    }
}

}  // namespace ToolAdapter
