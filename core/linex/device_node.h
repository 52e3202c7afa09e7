#pragma once
// The one door between the program and the device nodes of the SCSI generic and
// SCSI tape drivers, and the clock it waits on. The shipped program links the
// kernel pass-through (device_node_kernel.cpp); the test programs link an
// emulated tape library that defines the same functions. Nothing above this
// interface knows which one it runs on.
//
// Every function behaves like the system call it stands for: -1 and errno on
// failure. Descriptors are real descriptors in both worlds; they are closed
// through the door too, because closing a tape node is itself a tape
// operation (a filemark after writes, a rewind on the rewinding node).
#include <cstddef>
#include <cstdint>

#include <sys/stat.h>
#include <sys/types.h>

struct sg_io_hdr;
struct mtop;
struct mtget;
struct mtpos;

namespace Linex::DeviceNode {

int Open(const char* path, int flags);
// Closes a descriptor from Open; the descriptor is gone even when it fails.
int Close(int descriptor);
int Stat(const char* path, struct stat* status);

// The SG_IO ioctl: one SCSI command through the SCSI generic driver.
int ScsiGenericIo(int descriptor, sg_io_hdr* header);

// The tape driver's MTIOCTOP, MTIOCGET and MTIOCPOS ioctls.
int TapeOperation(int descriptor, const mtop* operation);
int TapeGetStatus(int descriptor, mtget* status);
int TapeGetPosition(int descriptor, mtpos* position);

// Data blocks through a tape node.
ssize_t Read(int descriptor, void* buffer, std::size_t count);
ssize_t Write(int descriptor, const void* buffer, std::size_t count);

// One read of a driver's sysfs attribute file (the kernel makes its whole text
// on each read), at most `size` bytes; no descriptor outlives the call.
ssize_t ReadAttribute(const char* path, char* buffer, std::size_t size);

// Waits the whole time (a test advances a virtual clock instead).
void SleepMilliseconds(std::uint32_t milliseconds);
// A monotonic clock in milliseconds, for measuring elapsed time.
std::uint64_t MonotonicMilliseconds();

}  // namespace Linex::DeviceNode
