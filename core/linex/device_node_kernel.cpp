// The device-node door of the shipped program: straight to the kernel.
#include "core/linex/device_node.h"

#include <cerrno>

#include <fcntl.h>
#include <stddef.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <sys/mtio.h>
#include <time.h>
#include <unistd.h>

#include "core/common/text_helpers.h"

// The structures handed to the kernel must have the layout its ioctls expect
// on the architecture built for; a header or flag that changed them would send
// garbage to the drivers without any error.
#if defined(__i386__)
static_assert(sizeof(sg_io_hdr_t) == 64);
static_assert(sizeof(mtop) == 8 && sizeof(mtget) == 28 && sizeof(mtpos) == 4);
#elif defined(__x86_64__)
static_assert(sizeof(sg_io_hdr_t) == 88);
static_assert(sizeof(mtop) == 8 && sizeof(mtget) == 48 && sizeof(mtpos) == 8);
#else
#error "The layouts of sg_io_hdr_t and of the tape structures are checked for i386 and x86-64 only"
#endif
static_assert(offsetof(sg_io_hdr_t, interface_id) == 0 && offsetof(mtop, mt_count) == 4);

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

ssize_t ReadAttribute(const char* path, char* buffer, std::size_t size) {
    const int descriptor = ::open64(path, O_RDONLY | O_CLOEXEC);
    if (descriptor == -1) return -1;
    const ssize_t got = ::read(descriptor, buffer, size);
    const int saved = errno;
    ::close(descriptor);
    errno = saved;
    return got;
}

void SleepMilliseconds(std::uint32_t milliseconds) { Common::SleepMilliseconds(milliseconds); }

std::uint64_t MonotonicMilliseconds() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1000u + static_cast<std::uint64_t>(now.tv_nsec) / 1000000u;
}

}  // namespace Linex::DeviceNode
