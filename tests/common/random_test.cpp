/*
 * Tests the random byte source: the shared GenerateRandomBytes call and a RandomDevice opened on a
 * path that does not exist. A 256-byte buffer filled with a sentinel beforehand shows whether a
 * call wrote all of it.
 */
#include "core/common/random.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

// Random bytes match the sentinel about once in 256; a buffer left partly
// unfilled keeps it in many places.
constexpr unsigned char kSentinel = 0xA5;
bool LooksFilled(const std::array<unsigned char, 256>& bytes) {
    // About one sentinel is expected by chance in 256 random bytes, so 16 or more point to a
    // region left unwritten.
    return std::count(bytes.begin(), bytes.end(), kSentinel) < 16;
}

TEST(RandomTest, WeakDeviceFillsTheWholeBuffer) {
    std::array<unsigned char, 256> bytes;
    bytes.fill(kSentinel);
    EXPECT_TRUE(GenerateRandomBytes(bytes.data(), static_cast<std::int32_t>(bytes.size()), false));
    EXPECT_TRUE(LooksFilled(bytes));
    // Zero bytes into a null buffer succeed; a negative count is refused.
    EXPECT_TRUE(GenerateRandomBytes(nullptr, 0, false));
    EXPECT_FALSE(GenerateRandomBytes(bytes.data(), -1, false));
}

TEST(RandomTest, MissingDeviceFallsBackForWeakRequestsOnly) {
    RandomDevice missing("/nonexistent/quorvex-random");
    std::array<unsigned char, 256> bytes;
    bytes.fill(kSentinel);

    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(missing.Fill(bytes.data(), static_cast<std::int32_t>(bytes.size()), false));
    // A weak request falls back and fills the buffer; a strong request fails without the device.
    EXPECT_FALSE(missing.Fill(bytes.data(), static_cast<std::int32_t>(bytes.size()), true));
    const std::string report = ::testing::internal::GetCapturedStderr();

    EXPECT_TRUE(LooksFilled(bytes));
    // The assertion-handler setting can change where the report goes, so its text is checked only
    // under the default handling.
    if (!std::getenv("QUORVEX_SAFE_ASSERT")) {
        EXPECT_THAT(report, ::testing::HasSubstr("Can't open random device"));
    }
}

}  // namespace
