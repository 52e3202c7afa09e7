#include "adapter_session.h"

#include <scsi/sg.h>
#include <sys/mtio.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "core/linex/device_node.h"
#include "emulated_host.h"
#include "scenario.h"

namespace ToolAdapter {
namespace {

// What the drivers of a current kernel report about themselves.
constexpr int kScsiGenericVersion = 30536;
constexpr int kBlockLayerSgVersion = 30527;  // SG_IO on a tape node goes through the block layer
constexpr int kUserTicksPerSecond = 100;
constexpr int kDefaultTimeoutTicks = 60 * kUserTicksPerSecond;
constexpr int kDefaultReservedSize = 32768;
// Device nodes live on devtmpfs.
constexpr unsigned kDevtmpfsMajor = 0;
constexpr unsigned kDevtmpfsMinor = 5;

void FillNodeStatus(const NodeNumber& number, struct stat* status) {
    *status = {};
    status->st_dev = makedev(kDevtmpfsMajor, kDevtmpfsMinor);
    status->st_ino = 1000 + static_cast<ino_t>(major(number.rdev)) * 1000 + minor(number.rdev);
    status->st_mode = S_IFCHR | 0660;
    status->st_nlink = 1;
    status->st_rdev = number.rdev;
    status->st_blksize = 4096;
}

[[noreturn]] void Refuse(const std::string& problem) {
    std::fprintf(stderr, "tool adapter: %s\n", problem.c_str());
    std::fflush(stderr);
    _exit(125);
}

}  // namespace

Session* Session::Get() {
    static Session* const session = []() -> Session* {
        const char* scenario = std::getenv("QUORVEX_TOOL_SCENARIO");
        if (!scenario || !*scenario) return nullptr;
        const char* state = std::getenv("QUORVEX_TOOL_STATE");
        auto* made = new Session(state ? state : "");
        try {
            Emulator::LoadScenario(Emulator::Host::Instance(), scenario);
        } catch (const std::exception& error) {
            Refuse(error.what());
        }
        return made;
    }();
    return session;
}

Session::Session(std::string statePath) : statePath_(std::move(statePath)) {}

bool Session::Owns(const char* path) const { return path && NumberOfNode(path).has_value(); }

bool Session::IsNode(int descriptor) const {
    std::lock_guard hold(lock_);
    return nodes_.count(descriptor) != 0;
}

int Session::Open(const char* path, int flags) {
    std::lock_guard hold(lock_);
    const int descriptor = Linex::DeviceNode::Open(path, flags);
    if (descriptor < 0) return -1;
    nodes_[descriptor] = OpenNode{*NumberOfNode(path), kDefaultTimeoutTicks, kDefaultReservedSize};
    return descriptor;
}

int Session::Close(int descriptor) {
    std::lock_guard hold(lock_);
    nodes_.erase(descriptor);
    const int result = ::close(descriptor);
    const int closeErrno = errno;
    SaveState();
    errno = closeErrno;
    return result;
}

int Session::Control(int descriptor, unsigned long request, void* argument) {
    std::lock_guard hold(lock_);
    OpenNode& node = nodes_.at(descriptor);
    switch (request) {
        case SG_IO: return Linex::DeviceNode::ScsiGenericIo(descriptor, static_cast<sg_io_hdr*>(argument));
        case SG_GET_VERSION_NUM:
            *static_cast<int*>(argument) =
                node.number.driver == NodeDriver::ScsiGeneric ? kScsiGenericVersion : kBlockLayerSgVersion;
            return 0;
    }
    if (node.number.driver == NodeDriver::ScsiGeneric) return GenericDriverControl(node, request, argument);
    switch (request) {
        case MTIOCTOP: return Linex::DeviceNode::TapeOperation(descriptor, static_cast<const mtop*>(argument));
        case MTIOCGET: return Linex::DeviceNode::TapeGetStatus(descriptor, static_cast<mtget*>(argument));
        case MTIOCPOS: return Linex::DeviceNode::TapeGetPosition(descriptor, static_cast<mtpos*>(argument));
    }
    errno = ENOTTY;
    return -1;
}

// The SCSI generic driver's own settings, kept per open descriptor as the
// driver keeps them per open file.
int Session::GenericDriverControl(OpenNode& node, unsigned long request, void* argument) {
    int* value = static_cast<int*>(argument);
    switch (request) {
        case SG_GET_TIMEOUT: return node.timeoutTicks;
        case SG_SET_TIMEOUT:
            if (*value < 0) {
                errno = EIO;
                return -1;
            }
            node.timeoutTicks = *value;
            return 0;
        case SG_EMULATED_HOST: *value = 0; return 0;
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
    return Linex::DeviceNode::Read(descriptor, buffer, count);
}

ssize_t Session::Write(int descriptor, const void* buffer, std::size_t count) {
    std::lock_guard hold(lock_);
    return Linex::DeviceNode::Write(descriptor, buffer, count);
}

// The SCSI generic driver refuses seeking; the tape driver accepts it and
// stays where it is.
off_t Session::Seek(int descriptor) {
    std::lock_guard hold(lock_);
    if (nodes_.at(descriptor).number.driver == NodeDriver::ScsiGeneric) {
        errno = ESPIPE;
        return -1;
    }
    return 0;
}

int Session::DescribeDescriptor(int descriptor, struct stat* status) {
    std::lock_guard hold(lock_);
    FillNodeStatus(nodes_.at(descriptor).number, status);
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
    if (statePath_.empty()) return;
}

}  // namespace ToolAdapter
