#pragma once
// The parts of an ELF executable that lead to its ".zip" section, decoded from
// byte spans. Fields are always little-endian, for 32- and 64-bit files alike.
#include <cstdint>
#include <optional>
#include <string_view>

#include "core/file/zip_records.h"

namespace Zip {

inline constexpr std::uint32_t kElfIdentificationSize = 64;  // what is read to recognise a file
inline constexpr std::uint32_t kElfMagic = 0x464C457F;       // 0x7F 'E' 'L' 'F'

enum class ElfClass { Elf32, Elf64 };

// Where the section header table lies and how it is laid out.
struct ElfSectionTable {
    ElfClass elfClass;
    std::uint64_t offset;      // e_shoff
    std::uint16_t entrySize;   // e_shentsize
    std::uint16_t count;       // e_shnum
    std::uint16_t namesIndex;  // e_shstrndx
    // Bytes of the whole table, entrySize * count (cannot wrap in 64 bits).
    std::uint64_t ByteSize() const { return static_cast<std::uint64_t>(entrySize) * count; }
};

struct ElfSection {
    std::uint32_t nameOffset;  // sh_name
    std::uint64_t offset;      // sh_offset
    std::uint64_t size;        // sh_size
};

// Null unless `header` holds at least 64 bytes with the ELF magic, a known
// class (1 or 2), a known data encoding (1 or 2) and identification version 1.
std::optional<ElfClass> DecodeElfIdentification(ByteSpan header);

// Null when the header's version, header size or section table fields are
// unusable. Beyond what a valid file needs, a record size smaller than one
// section header or a name table index outside the table is refused, since
// either would lead the search outside the table it read.
std::optional<ElfSectionTable> DecodeElfSectionTable(ByteSpan header, ElfClass elfClass);

// The section header at `index` of a table read whole (table.ByteSize() bytes).
// Null when it does not fit in `tableBytes`.
std::optional<ElfSection> DecodeElfSection(ByteSpan tableBytes, const ElfSectionTable& table,
                                           std::uint16_t index);

enum class ElfSectionSearch { Found, NotFound, Corrupted };

// Walks the section headers in order and stops at the first named `wanted`.
// A name offset outside `names`, or a name that runs to the end of `names`
// without its terminating zero, makes the table corrupted.
ElfSectionSearch FindElfSection(ByteSpan tableBytes, const ElfSectionTable& table, ByteSpan names,
                                std::string_view wanted, ElfSection& found);

}  // namespace Zip
