#pragma once
// The code-to-text tables behind the name functions of text_tables.h. They are
// sorted by code so that a lookup is a binary search; the tests check the order.
#include <cstdint>
#include <span>

namespace Scsi::Tables {

struct CodeName {
    std::uint32_t code;
    const char* name;
};

struct AscAscqDescription {
    std::uint8_t asc;
    std::uint8_t ascq;
    const char* text;
};

std::span<const AscAscqDescription> AscAscqDescriptions();
std::span<const CodeName> AscNames();
std::span<const CodeName> DeviceTypeNames();
std::span<const CodeName> ScsiStatusNames();
std::span<const CodeName> HostStatusNames();
std::span<const CodeName> DriverStatusNames();

// The name of `code` in a table sorted by code, or null.
const char* FindName(std::span<const CodeName> table, std::uint32_t code);

}  // namespace Scsi::Tables
