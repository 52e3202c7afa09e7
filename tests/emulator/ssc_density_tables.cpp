/*
 * Holds the drive's density table and turns its entries into the byte descriptors that REPORT
 * DENSITY SUPPORT returns. MountedDensity and IsDriveDensity both search kDriveDensities by
 * primary code. The two encoders write fixed-size big-endian descriptors and pad their text fields
 * with spaces.
 */
#include "ssc_density_tables.h"

#include <iterator>

#include "emulated_bytes.h"

namespace Emulator {

const DensityDescriptor kDriveDensities[2] = {
    {0x5C, 19107, 127, 3584, 6000000, "LTO-CVE", "U-732", "Ultrium 7/32T", 0x78, 960, "LTO-7"},
    {0x5E, 20669, 127, 6656, 12000000, "LTO-CVE", "U-832", "Ultrium 8/32T", 0x88, 960, "LTO-8"},
};

// A cartridge whose densityCode matches no entry, 0 included, gets the last entry, so the result
// is always a reference into the static table.
const DensityDescriptor& MountedDensity(const Cartridge& cartridge) {
    for (const DensityDescriptor& density : kDriveDensities)
        if (density.primaryCode == cartridge.densityCode) return density;
    return kDriveDensities[std::size(kDriveDensities) - 1];
}

bool IsDriveDensity(std::uint8_t code) {
    for (const DensityDescriptor& density : kDriveDensities)
        if (density.primaryCode == code) return true;
    return false;
}

namespace {

// Writes exactly `width` bytes starting at `at`. Longer text is cut off and shorter text is padded
// with spaces: "LTO-7" in an 8-byte field becomes those five characters plus three spaces. The
// caller must have sized `out` to cover at + width.
void PutText(std::vector<std::uint8_t>& out, std::size_t at, std::size_t width, std::string_view text) {
    for (std::size_t i = 0; i < width; ++i) out[at + i] = i < text.size() ? static_cast<std::uint8_t>(text[i]) : ' ';
}

}  // namespace

std::vector<std::uint8_t> EncodeDensityDescriptor(const DensityDescriptor& density, bool writable, bool isDefault) {
    std::vector<std::uint8_t> out(52, 0);
    out[0] = density.primaryCode;
    // Each entry carries a single code, so the primary code is repeated here.
    out[1] = density.primaryCode;  // secondary density code
    // Bit 7 marks the density as writable and bit 5 marks it as the default; the other bits stay
    // zero.
    out[2] = static_cast<std::uint8_t>((writable ? 0x80 : 0) | (isDefault ? 0x20 : 0));
    PutBigEndian(out, 3, 2, 52);  // descriptor length, as drives fill it
    PutBigEndian(out, 5, 3, density.bitsPerMm);
    PutBigEndian(out, 8, 2, density.mediaWidthTenthsMm);
    PutBigEndian(out, 10, 2, density.tracks);
    PutBigEndian(out, 12, 4, density.capacityMegabytes);
    PutText(out, 16, 8, density.organization);
    PutText(out, 24, 8, density.densityName);
    PutText(out, 32, 20, density.description);
    return out;
}

std::vector<std::uint8_t> EncodeMediumTypeDescriptor(const DensityDescriptor& density) {
    std::vector<std::uint8_t> out(56, 0);
    out[0] = density.mediumType;
    // Counts only the bytes after this 4-byte header: 56 - 4 = 52.
    PutBigEndian(out, 2, 2, 56 - 4);  // descriptor length
    out[4] = 1;             // number of density codes
    out[5] = density.primaryCode;
    PutBigEndian(out, 14, 2, density.mediaWidthTenthsMm);
    PutBigEndian(out, 16, 2, density.mediumLengthM);
    PutText(out, 20, 8, density.organization);
    PutText(out, 28, 8, density.mediumTypeName);
    PutText(out, 36, 20, density.description);
    return out;
}

}  // namespace Emulator
