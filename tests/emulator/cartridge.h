#pragma once
// A tape cartridge of the emulated world. It sits in one place at a time: a
// library element or a drive, which hold it by pointer; moving it moves the
// pointer, so its contents and attributes travel with it.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Emulator {

enum class MediumKind { Data, Cleaning, Worm, Diagnostic };

// One medium auxiliary memory attribute (SPC READ ATTRIBUTE).
struct MamAttribute {
    std::uint16_t id = 0;
    std::uint8_t format = 0;  // 0 binary, 1 ASCII, 2 text
    bool readOnly = true;
    std::vector<std::uint8_t> value;
};

// What the scenario says is on the tape when the world starts: runs of equal
// blocks and of filemarks, in order from the beginning of the partition.
struct ContentRun {
    enum class Kind { Blocks, Filemarks };
    Kind kind = Kind::Blocks;
    std::uint32_t count = 0;
    std::uint32_t blockBytes = 0;  // blocks only
};

// What has been recorded on the tape; the drive model defines it.
class TapeMedium;

struct Cartridge {
    std::string barcode;  // primary volume tag; empty: the label is unreadable or missing
    MediumKind kind = MediumKind::Data;
    bool writeProtected = false;
    // The medium type code the library reports for it (0-7) when not the
    // code of its kind: libraries that do not classify cartridges say 0.
    std::optional<std::uint8_t> reportedMediumType;
    std::uint64_t capacityBytes = 0;
    // The drive's density code a loaded cartridge reports (0: the drive's default).
    std::uint8_t densityCode = 0;
    // The cartridge carries a medium auxiliary memory chip (older or damaged
    // cartridges have none, or one that cannot be read).
    bool hasMam = true;
    std::vector<MamAttribute> attributes;
    std::vector<ContentRun> contents;
    // The tape's bytes stay in memory instead of a temporary file (benchmarks).
    bool storeInMemory = false;
    // Built by the drive model from `contents` the first time the cartridge is
    // loaded, then kept: what was written reads back after an unload.
    std::shared_ptr<TapeMedium> medium;
};

}  // namespace Emulator
