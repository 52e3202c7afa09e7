#pragma once
// Adler-32 (RFC 1950), the checksum that protects the tape volume header.
#include <cstdint>

// Start a new checksum with `initial` 1; pass an earlier result to continue it
// over further data.
std::uint32_t CalculateAdler32(const void* buffer, std::uint32_t length, std::uint32_t initial);
