#pragma once
// Reply fixtures as commented hex files: two hexadecimal digits per byte,
// separated by white space, "#" starts a comment that runs to the end of the line.
#include <cstdint>
#include <string>
#include <vector>

namespace Emulator {

// One byte written as exactly two hexadecimal digits; false for anything else.
bool ParseHexByte(const std::string& word, std::uint8_t& byte);

// The bytes of tests/fixtures/scsi/<fileName>; throws std::runtime_error naming
// the file and line of anything that is not a byte.
std::vector<std::uint8_t> ReadHexFixture(const std::string& fileName);

}  // namespace Emulator
