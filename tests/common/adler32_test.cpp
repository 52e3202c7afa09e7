#include "core/common/adler32.h"

#include <zlib.h>

#include <cstring>
#include <vector>

#include <gtest/gtest.h>

namespace {

std::uint32_t Adler(const char* text, std::uint32_t initial = 1) {
    return CalculateAdler32(text, static_cast<std::uint32_t>(std::strlen(text)), initial);
}

TEST(Adler32Test, KnownVectors) {
    EXPECT_EQ(Adler(""), 1u);
    EXPECT_EQ(Adler("", 0x12345678u), 0x12345678u);
    EXPECT_EQ(Adler("abc"), 0x024D0127u);
    EXPECT_EQ(Adler("Wikipedia"), 0x11E60398u);
}

// Long runs of 0xFF make the sums grow fastest, so they catch a missing or late
// reduction; the lengths straddle the 5552-byte reduction run.
TEST(Adler32Test, MatchesZlibOnLongBuffersAndContinues) {
    for (std::uint32_t length : {5551u, 5552u, 5553u, 100000u}) {
        SCOPED_TRACE(length);
        std::vector<unsigned char> data(length, 0xFF);
        for (std::uint32_t i = 0; i < length; i += 7) data[i] = static_cast<unsigned char>(i);
        const std::uint32_t whole = CalculateAdler32(data.data(), length, 1);
        EXPECT_EQ(whole, static_cast<std::uint32_t>(adler32(1, data.data(), length)));

        const std::uint32_t half = length / 2 + 1;
        const std::uint32_t first = CalculateAdler32(data.data(), half, 1);
        EXPECT_EQ(CalculateAdler32(data.data() + half, length - half, first), whole);
    }
}

}  // namespace
