#pragma once
// What a scenario may declare. The devices themselves fix most bounds (the
// widths of INQUIRY's fields, the volume tag, the densities a drive records,
// the node names the drivers make); the rest keep a described world within
// what a test machine holds. Each check names the field it refuses.
#include <json/json.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "cartridge.h"
#include "emulated_host.h"
#include "library.h"

namespace Emulator {

class Reader;

// Objects (blocks and filemarks) the contents of one cartridge may declare:
// each costs the tape model 16 bytes of bookkeeping.
inline constexpr std::uint64_t kMaxDeclaredTapeObjects = std::uint64_t{1} << 24;

// One of INQUIRY's ASCII fields (vendor 8, product 16, revision 4
// characters) or the unit serial number: printable ASCII, at most `width`.
std::string IdentityText(const Reader& reader, const Json::Value& value, const std::string& field, std::size_t width);
// The serial number travels in a device identification designator of at most
// 255 bytes together with the 8-byte vendor and the 16-byte product.
inline constexpr std::size_t kMaxSerialLength = 255 - 8 - 16;

// A volume tag: at most 32 graphic ASCII characters, as a label holds and the
// library reports them blank-filled (a blank inside would read as the end).
void CheckBarcode(const Reader& reader, const std::string& barcode, const std::string& field);
// A density code a cartridge was written at: one the drives record, or 0
// for the drive's default.
void CheckDensity(const Reader& reader, std::uint32_t code, const std::string& field);
// The contents fit the cartridge: not more objects than the bound above, not
// more bytes than its capacity.
void CheckContents(const Reader& reader, const Cartridge& cartridge, const std::string& field);
// The node's name is one a driver makes, and that driver binds the device's
// kind: the tape driver tape drives, the disk driver disks.
NodeKind CheckNode(const Reader& reader, const std::string& path, const EmulatedDevice* device,
                   const std::string& field);
// A library moves cartridges with at least one medium transport element.
void CheckLibrary(const Reader& reader, const Library& library, const std::string& field);

}  // namespace Emulator
