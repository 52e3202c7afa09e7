/*
 * Reads hex reply fixtures into bytes one whitespace-separated word at a time, after cutting each
 * line off at its first '#'.
 */
#include "hex_fixture.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "scenario.h"

namespace Emulator {

bool ParseHexByte(const std::string& word, std::uint8_t& byte) {
    // The digit check rejects words that stoul alone would accept, such as "+f", and the size
    // check rejects "0x1".
    if (word.size() != 2 || word.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) return false;
    byte = static_cast<std::uint8_t>(std::stoul(word, nullptr, 16));
    return true;
}

std::vector<std::uint8_t> ReadHexFixture(const std::string& fileName) {
    std::ifstream file(ScenarioPath(fileName));
    if (!file) throw std::runtime_error(fileName + ": cannot be opened");
    std::vector<std::uint8_t> bytes;
    std::string line;
    // Line numbers start at 1 for error messages; an empty file yields no bytes.
    for (int number = 1; std::getline(file, line); ++number) {
        std::istringstream words(line.substr(0, line.find('#')));
        std::string word;
        while (words >> word) {
            std::uint8_t byte = 0;
            if (!ParseHexByte(word, byte))
                throw std::runtime_error(fileName + ":" + std::to_string(number) + ": not a byte: \"" + word + "\"");
            bytes.push_back(byte);
        }
    }
    return bytes;
}

}  // namespace Emulator
