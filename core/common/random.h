#pragma once
// Random bytes for the tape archive's volume header and the drive tests' data.
#include <cstdint>

// Fills `length` bytes. Weak requests read /dev/urandom, strong ones
// /dev/random. Without a usable device a weak request still succeeds with the C
// library's pseudo-random bytes (after an assertion report); a strong request
// returns false. A negative length is refused with false.
bool GenerateRandomBytes(void* buffer, std::int32_t length, bool strong);

// One random source. The device is opened once, when the record is made; a
// failed open is not retried.
class RandomDevice {
public:
    explicit RandomDevice(const char* path);
    ~RandomDevice();
    RandomDevice(const RandomDevice&) = delete;
    RandomDevice& operator=(const RandomDevice&) = delete;

    // GenerateRandomBytes over this device.
    bool Fill(void* buffer, std::int32_t length, bool strong);

private:
    int descriptor_ = -1;
    const char* path_;
};
