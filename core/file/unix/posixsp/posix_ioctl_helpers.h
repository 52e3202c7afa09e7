#pragma once
// Helpers shared by the control requests of the POSIX file and directory.
#include <sys/time.h>

#include <cstdint>
#include <cstring>

namespace PosixIoctl {

// Requests may sit at any alignment in the caller's memory: copy in and out.
template <typename Request>
Request Load(const void* request) {
    Request copy;
    std::memcpy(&copy, request, sizeof copy);
    return copy;
}

template <typename Request>
void Store(void* request, const Request& copy) {
    std::memcpy(request, &copy, sizeof copy);
}

// Request times are signed milliseconds since 1970-01-01 00:00 UTC.
inline timeval MillisecondsToTimeval(std::int64_t milliseconds) {
    timeval value{};
    value.tv_sec = static_cast<time_t>(milliseconds / 1000);
    value.tv_usec = static_cast<suseconds_t>((milliseconds % 1000) * 1000);
    return value;
}

}  // namespace PosixIoctl
