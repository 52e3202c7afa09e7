/*
 * Fills buffers with random bytes from a device file, falling back to the C library's generator
 * for weak requests. GenerateRandomBytes keeps one RandomDevice per strength in a function-local
 * static, so each device is opened at the first request of its kind and closed at exit. Fill reads
 * the device and hands any shortfall to FillFromFallback, whose seed flag is shared by the whole
 * process.
 */
#include "core/common/random.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <ctime>

#include "core/common/safe_assert.h"

namespace {

std::atomic<bool> g_fallbackSeeded{false};

// The C library's generator, seeded with the time at the first fallback of the
// process, fills whatever the device did not.
void FillFromFallback(unsigned char* bytes, std::int32_t from, std::int32_t length) {
    if (!g_fallbackSeeded.exchange(true)) std::srand(static_cast<unsigned>(std::time(nullptr)));
    for (std::int32_t i = from; i < length; ++i) bytes[i] = static_cast<unsigned char>(std::rand() & 0xFF);
}

}  // namespace

RandomDevice::RandomDevice(const char* path) : path_(path) {
    descriptor_ = open(path_, O_RDONLY | O_CLOEXEC);
}

RandomDevice::~RandomDevice() {
    if (descriptor_ >= 0) close(descriptor_);
}

bool RandomDevice::Fill(void* buffer, std::int32_t length, bool strong) {
    if (length < 0 || (length > 0 && !buffer)) {
        SafeAssertFailed("length >= 0 && (length == 0 || buffer)", "core/common/random", __LINE__);
        return false;
    }
    auto* bytes = static_cast<unsigned char*>(buffer);
    std::int32_t filled = 0;
    if (descriptor_ < 0) {
        SafeAssertFailed("!\"Can't open random device\"", "core/common/random", 224);
    } else {
        // A read may return fewer bytes than asked, so reading resumes at `filled`. An interrupted
        // read is retried, while end of file or an error stops the loop with an assertion report.
        while (filled < length) {
            const ssize_t got = read(descriptor_, bytes + filled, static_cast<std::size_t>(length - filled));
            if (got > 0) {
                filled += static_cast<std::int32_t>(got);
            } else if (got < 0 && errno == EINTR) {
                continue;
            } else {
                SafeAssertFailed("!\"Can't read from random device\"", "core/common/random", 214);
                break;
            }
        }
        if (filled == length) return true;
    }
    // A strong request never takes pseudo-random bytes, not even to finish a partial read.
    if (strong) return false;
    FillFromFallback(bytes, filled, length);
    return true;
}

bool GenerateRandomBytes(void* buffer, std::int32_t length, bool strong) {
    if (strong) {
        static RandomDevice strongDevice("/dev/random");
        return strongDevice.Fill(buffer, length, true);
    }
    static RandomDevice weakDevice("/dev/urandom");
    return weakDevice.Fill(buffer, length, false);
}
