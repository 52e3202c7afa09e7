// The device-node door of the shipped program: straight to the kernel.
#include "core/linex/device_node.h"

#include <fcntl.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <sys/mtio.h>
#include <time.h>
#include <unistd.h>

#include "core/common/text_helpers.h"

namespace Linex::DeviceNode {

int Open(const char* path, int flags) { return ::open64(path, flags); }

int Close(int descriptor) { return ::close(descriptor); }

int Stat(const char* path, struct stat* status) { return ::stat(path, status); }

int ScsiGenericIo(int descriptor, sg_io_hdr* header) { return ::ioctl(descriptor, SG_IO, header); }

int TapeOperation(int descriptor, const mtop* operation) { return ::ioctl(descriptor, MTIOCTOP, operation); }

int TapeGetStatus(int descriptor, mtget* status) { return ::ioctl(descriptor, MTIOCGET, status); }

int TapeGetPosition(int descriptor, mtpos* position) { return ::ioctl(descriptor, MTIOCPOS, position); }

ssize_t Read(int descriptor, void* buffer, std::size_t count) { return ::read(descriptor, buffer, count); }

ssize_t Write(int descriptor, const void* buffer, std::size_t count) { return ::write(descriptor, buffer, count); }

void SleepMilliseconds(std::uint32_t milliseconds) { Common::SleepMilliseconds(milliseconds); }

std::uint64_t MonotonicMilliseconds() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1000u + static_cast<std::uint64_t>(now.tv_nsec) / 1000000u;
}

}  // namespace Linex::DeviceNode
