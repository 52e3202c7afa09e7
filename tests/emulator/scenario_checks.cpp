/*
 * Validates parts of a parsed scenario against the bounds set by the emulated devices and the test
 * machine, and turns each violation into a Reader failure that names the offending field. Each
 * check is a free function that the loaders call after reading a value. None of them keeps state:
 * each either returns or throws through Reader::Fail. Two small helpers in a nested namespace, a
 * graphic-character test and a two-digit hex formatter, are shared by the checks.
 */
#include "scenario_checks.h"

#include <algorithm>

#include "device_node_name.h"
#include "scenario_reader.h"
#include "ssc_density_tables.h"
#include "tape_medium.h"

namespace Emulator {
namespace scenario_checks {

// True for 21h to 7Eh, the printable ASCII range without the blank and without DEL. Control bytes
// and bytes above 7Eh, including those that are negative in a signed char, fall outside it.
bool Graphic(char c) { return c >= 0x21 && c <= 0x7E; }

// Formats only the low byte, as "0x" followed by two upper-case digits, and drops any higher bits,
// so callers pass byte-sized codes. Example: 0x2C gives (0x2C >> 4) & 0x0F = 2 and 0x2C & 0x0F =
// 12, hence "0x2C".
std::string Hex(std::uint32_t value) {
    static const char kDigits[] = "0123456789ABCDEF";
    return std::string("0x") + kDigits[(value >> 4) & 0x0F] + kDigits[value & 0x0F];
}

}  // namespace scenario_checks

using scenario_checks::Graphic;
using scenario_checks::Hex;

std::string IdentityText(const Reader& reader, const Json::Value& value, const std::string& field, std::size_t width) {
    // Text fails first when the value is not a JSON string, so the width and character checks only
    // ever see strings.
    const std::string text = reader.Text(value, field);
    // The width counts the bytes of the string. An empty string passes both this check and the
    // character check.
    if (text.size() > width)
        reader.Fail(field, std::to_string(text.size()) + " characters, the field holds " + std::to_string(width));
    // White space is allowed beside the printable characters: devices that pad
    // their identity with tabs or line ends are worth modelling.
    if (!std::all_of(text.begin(), text.end(), [](char c) { return c == ' ' || Graphic(c) || (c >= '\t' && c <= '\r'); }))
        reader.Fail(field, "only printable ASCII characters and white space (09h to 0Dh, 20h to 7Eh)");
    return text;
}

// Length is checked before characters, so an overlong barcode reports its length. An empty barcode
// passes, since all_of holds over no characters.
void CheckBarcode(const Reader& reader, const std::string& barcode, const std::string& field) {
    if (barcode.size() > 32) reader.Fail(field, "longer than 32 characters");
    if (!std::all_of(barcode.begin(), barcode.end(), Graphic))
        reader.Fail(field, "only printable ASCII characters without blanks (21h to 7Eh)");
}

void CheckDensity(const Reader& reader, std::uint32_t code, const std::string& field) {
    // Zero is accepted without consulting the table. The cast keeps only the low byte, which the
    // loader has already limited to 255.
    if (code == 0 || IsDriveDensity(static_cast<std::uint8_t>(code))) return;
    std::string known;
    // Builds a comma-separated list of every primary code in the drive table, for the failure
    // message only.
    for (const DensityDescriptor& density : kDriveDensities)
        known += (known.empty() ? "" : ", ") + Hex(density.primaryCode);
    reader.Fail(field, "the drives record no density " + Hex(code) + " (they know " + known +
                           "; 0 stands for the drive's default)");
}

void CheckContents(const Reader& reader, const Cartridge& cartridge, const std::string& field) {
    // A capacity of zero means the cartridge declared none, and the capacity of a
    // default-constructed medium applies instead.
    const std::uint64_t capacity =
        cartridge.capacityBytes != 0 ? cartridge.capacityBytes : TapeMediumProperties{}.capacityBytes;
    std::uint64_t objects = 0;
    std::uint64_t bytes = 0;
    for (std::size_t i = 0; i < cartridge.contents.size(); ++i) {
        const ContentRun& run = cartridge.contents[i];
        const std::string at = field + "[" + std::to_string(i) + "]";
        // Objects are counted cumulatively across runs, so the failure names the run at which the
        // total first exceeds the bound.
        objects += run.count;
        if (objects > kMaxDeclaredTapeObjects)
            reader.Fail(at + (run.kind == ContentRun::Kind::Blocks ? ".blocks" : ".filemarks"),
                        "the contents declare more than " + std::to_string(kMaxDeclaredTapeObjects) +
                            " blocks and filemarks");
        // Both factors are below 2^32: the product fits in 64 bits.
        const std::uint64_t runBytes = std::uint64_t{run.count} * run.blockBytes;
        // Saturating add. When the run exceeds the room left (capacity - bytes), bytes becomes
        // capacity + 1, which forces the failure below without 64-bit overflow. The room left is
        // never negative, because a larger total has already failed. Example: capacity 1000, bytes
        // 600, a run of 500 gives 500 > 400, so bytes = 1001 and the check fails.
        bytes = runBytes > capacity - bytes ? capacity + 1 : bytes + runBytes;
        if (bytes > capacity)
            reader.Fail(at + ".blocks", "the contents hold more than the cartridge's capacity of " +
                                            std::to_string(capacity) + " bytes");
    }
}

NodeKind CheckNode(const Reader& reader, const std::string& path, const EmulatedDevice* device,
                   const std::string& field) {
    // Parsing the path decides the driver. A name that does not parse fails here, so the switch
    // below only dereferences a parsed name.
    const auto name = ParseDeviceNodeName(path);
    if (!name)
        reader.Fail(field + ".path", "\"" + path +
                                         "\" is no node the drivers make (/dev/sgN, /dev/stN, /dev/nstN up to " +
                                         std::to_string(kMaxTapeNodeIndex) + ", /dev/sdX)");
    // A null device skips the kind check, so only the node name is validated.
    const auto binds = [&](DeviceKind kind, const char* what) {
        if (device && device->Identity().kind != kind)
            reader.Fail(field + ".device", "\"" + device->Name() + "\" is not " + what + ", the driver of " + path +
                                               " binds only those");
    };
    switch (name->driver) {
        // The generic driver binds every device kind, so no kind check applies.
        case NodeDriver::ScsiGeneric: return NodeKind::Generic;
        case NodeDriver::ScsiDisk: binds(DeviceKind::Disk, "a disk"); return NodeKind::Generic;
        case NodeDriver::ScsiTape: binds(DeviceKind::TapeDrive, "a tape drive"); return NodeKind::Tape;
        case NodeDriver::ScsiTapeNoRewind:
            binds(DeviceKind::TapeDrive, "a tape drive");
            return NodeKind::TapeNoRewind;
    }
    // Reached only if the driver holds a value that none of the cases names; such a node counts as
    // generic.
    return NodeKind::Generic;
}

void CheckLibrary(const Reader& reader, const Library& library, const std::string& field) {
    // A zero second member of the range is taken to mean that no transport element was added.
    if (library.Range(ElementType::Transport).second == 0)
        reader.Fail(field + ".transport", "missing: a library moves cartridges with at least one medium transport");
}

}  // namespace Emulator
