/*
 * Computes the Adler-32 checksum in runs of at most kMaxRun bytes, reducing both running sums
 * modulo 65521 after every run.
 */
#include "core/common/adler32.h"

namespace {

constexpr std::uint32_t kModulus = 65521;
// The most bytes whose sums cannot overflow 32 bits before they are reduced.
constexpr std::uint32_t kMaxRun = 5552;

}  // namespace

std::uint32_t CalculateAdler32(const void* buffer, std::uint32_t length, std::uint32_t initial) {
    // The low half of an earlier result resumes the byte sum a and the high half the sum of sums
    // b; initial 1 gives a 1 and b 0.
    std::uint32_t a = initial & 0xFFFF;
    std::uint32_t b = initial >> 16;
    const auto* bytes = static_cast<const unsigned char*>(buffer);
    while (length > 0) {
        const std::uint32_t run = length < kMaxRun ? length : kMaxRun;
        for (std::uint32_t i = 0; i < run; ++i) {
            a += bytes[i];
            b += a;
        }
        a %= kModulus;
        b %= kModulus;
        bytes += run;
        length -= run;
    }
    return (b << 16) | a;
}
